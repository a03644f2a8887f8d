#include "shared/ConsoleSession.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Who counts as sitting at the console: the card goes to those peers only.
TEST(ConsoleSessionTest, OnlyAPeerKnownToBeInTheConsolesSessionIsAtIt) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> session;
        std::uint32_t console;
        bool at;
    } cases[] = {
        {"the console's session", 1, 1, true},
        {"session 0 at the console", 0, 0, true},
        {"another session", 2, 1, false},
        {"unknown session", std::nullopt, 1, false},
        {"unknown session, console between sessions", std::nullopt, ConsoleSession::kNone, false},
        {"console between sessions", 1, ConsoleSession::kNone, false},
        {"a session numbered as the switch's answer", ConsoleSession::kNone, ConsoleSession::kNone, false},
    };
    for (const auto& peer : cases) {
        EXPECT_EQ(ConsoleSession::isAt(peer.session, peer.console), peer.at) << peer.name;
    }
}

}  // namespace
