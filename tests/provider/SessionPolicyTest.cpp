/*
 * Checks sessionRefusal against a table of session facts, where each case gives the expected
 * refusal text, or null when the session is accepted. A mismatch is reported under the case's
 * name.
 */
#include "provider/SessionPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionPolicy, AcceptsCardsOnlyInTheConsoleSessionWhenItIsNotRemote) {
    constexpr std::uint32_t kNoConsole = 0xFFFFFFFF;
    const struct {
        const char* name;
        SessionFacts facts;
        const char* refusal;
    } cases[] = {
        {"console", {true, 1, 1, false}, nullptr},
        {"console in session 0", {true, 0, 0, false}, nullptr},
        {"remote session", {true, 2, 1, true}, "it runs in a remote session"},
        {"remote session attached to the console", {true, 1, 1, true}, "it runs in a remote session"},
        {"another local session", {true, 2, 1, false}, "it does not run in the console session"},
        {"no session at the console", {true, 1, kNoConsole, false}, "it does not run in the console session"},
        {"unknown session", {false, 1, 1, false}, "its session could not be determined"},
    };
    for (const auto& session : cases) {
        const char* refusal = sessionRefusal(session.facts);
        // A null refusal becomes "<accepted>" on both sides, so no std::string is ever built from
        // a null pointer and acceptance compares as text.
        EXPECT_EQ(std::string(refusal == nullptr ? "<accepted>" : refusal),
                  std::string(session.refusal == nullptr ? "<accepted>" : session.refusal))
            << session.name;
    }
}

}  // namespace
