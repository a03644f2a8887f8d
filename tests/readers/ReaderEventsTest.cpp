#include "service/readers/ReaderEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/EventLog.h"

// A reader's sessions as events: opened once, then lost and back, repeated states ignored, and a
// flapping port bounded to its first 16 losses and their returns.
TEST(ReaderEvents, OpenedLostAndBackAreBounded) {
    std::vector<std::string> seen;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
        ASSERT_EQ(strings, std::vector<std::string>{"COM3"});
        const char* name = event == EventLog::Event::readerOpened ? "opened"
                           : event == EventLog::Event::readerLost ? "lost"
                           : event == EventLog::Event::readerBack ? "back"
                                                                  : "other";
        seen.push_back(std::string(name) + (level == EventLog::Level::warning ? "!" : ""));
    });
    ReaderPresence presence({});
    ReaderEvents events("COM3", presence);
    events.onState(false);
    events.onState(true);
    events.onState(true);
    events.onState(false);
    events.onState(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"opened", "lost!", "back"}));

    seen.clear();
    for (int flap = 0; flap < 40; ++flap) {
        events.onState(false);
        events.onState(true);
    }
    EventLog::setSinkForTests({});
    // One loss and return were reported above: 15 more of each, then silence.
    ASSERT_EQ(seen.size(), 2u * (ReaderEvents::kReportedLosses - 1));
    EXPECT_EQ(seen.front(), "lost!");
    EXPECT_EQ(seen.back(), "back");
}
