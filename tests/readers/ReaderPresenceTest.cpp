// Whether any card reader is open, from every reader's sessions by its name, and what the
// providers hear of it: the state when one connects, and every change of the whole.
#include "service/readers/ReaderPresence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/readers/ReaderEvents.h"
#include "shared/EventLog.h"
#include "shared/MessageReaderState.h"
#include "tests/support/SentMessages.h"

namespace {

// Events are not what these tests are about; the native build has no event log anyway.
class QuietEvents {
public:
    QuietEvents() {
        EventLog::setSinkForTests([](EventLog::Event, EventLog::Level, const std::vector<std::string>&) {});
    }
    ~QuietEvents() { EventLog::setSinkForTests({}); }
};

TEST(ReaderPresence, TellsEveryChangeOfTheWholeAndOnlyThose) {
    std::vector<bool> heard;
    ReaderPresence presence([&heard](bool anyOpen) { heard.push_back(anyOpen); });
    const struct {
        const char* reader;
        bool open;
        std::optional<bool> heard;  // what the listener hears at this step, if anything
    } steps[] = {
        {"COM1", false, std::nullopt},  // a port that never opened closes nothing
        {"COM1", true, true},
        {"COM1", true, std::nullopt},
        {"display application pipe", true, std::nullopt},
        {"COM1", false, std::nullopt},  // the display application still reads cards
        {"display application pipe", false, false},
        {"display application pipe", false, std::nullopt},
        {"USB reader 1", true, true},  // a reader nobody named beforehand counts alike
        {"USB reader 2", true, std::nullopt},
        {"USB reader 1", false, std::nullopt},
        {"USB reader 2", false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.reader) + (step.open ? " opened" : " closed"));
        heard.clear();
        presence.report(step.reader, step.open);
        EXPECT_EQ(heard, step.heard ? std::vector<bool>{*step.heard} : std::vector<bool>{});
    }
    EXPECT_FALSE(presence.anyOpen());

    presence.report("COM1", true);
    heard.clear();
    presence.tell();
    presence.tell();
    EXPECT_EQ(heard, (std::vector<bool>{true, true})) << "tell() gives the state now, every time";
}

// Each reader's sessions reach the presence through its ReaderEvents, every one of them: the
// events of a flapping port stop after sixteen losses, the state it reports does not.
TEST(ReaderPresence, ReaderEventsReportEverySessionPastTheirEventBudget) {
    const QuietEvents quiet;
    std::vector<bool> heard;
    ReaderPresence presence([&heard](bool anyOpen) { heard.push_back(anyOpen); });
    ReaderEvents serial("COM1", presence);
    ReaderEvents display("display application pipe", presence);

    display.onState(false);  // a display application that never connected
    EXPECT_FALSE(presence.anyOpen());
    EXPECT_TRUE(heard.empty());

    std::vector<bool> expected;
    for (int flap = 0; flap < 2 * ReaderEvents::kReportedLosses; ++flap) {
        serial.onState(true);
        serial.onState(false);
        expected.push_back(true);
        expected.push_back(false);
    }
    EXPECT_EQ(heard, expected);
    EXPECT_FALSE(presence.anyOpen());

    heard.clear();
    serial.onState(true);
    display.onState(true);
    serial.onState(false);
    EXPECT_TRUE(presence.anyOpen()) << "the display application is still open";
    display.onState(false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

// The service's own presence: a provider that connects is sent the state at once, every change
// is sent as it happens, and nothing else is.
TEST(ReaderPresence, TheServiceSendsTheStateOnEveryConnectionAndEveryChange) {
    const QuietEvents quiet;
    ASSERT_FALSE(ReaderPresence::instance().anyOpen()) << "another test left a reader of the service open";
    const SentMessages sent;
    const auto states = [&sent] {
        std::vector<int> open;
        for (const MessageReaderState& message : sent.of<MessageReaderState>(kMessageReaderStateId)) {
            EXPECT_EQ(message.size, sizeof(MessageReaderState));
            EXPECT_EQ(message.reserved[0] | message.reserved[1] | message.reserved[2], 0);
            open.push_back(message.readersOpen);
        }
        return open;
    };
    const PipeMessage connected{messageId("MessagePipeConnected"), sizeof(PipeMessage)};
    const PipeMessage disconnected{messageId("MessagePipeDisconnected"), sizeof(PipeMessage)};

    ReaderPresence::onPipeMessage(&connected);
    ReaderPresence::onPipeMessage(&disconnected);
    EXPECT_EQ(states(), (std::vector<int>{0}));

    ReaderEvents serial("COM1");
    serial.onState(true);
    EXPECT_EQ(states(), (std::vector<int>{0, 1}));
    ReaderPresence::onPipeMessage(&connected);
    EXPECT_EQ(states(), (std::vector<int>{0, 1, 1}));
    serial.onState(false);
    EXPECT_EQ(states(), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(sent.all().size(), 4u) << "only reader states were sent";
}

}  // namespace
