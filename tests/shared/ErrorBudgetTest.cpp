#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/ErrorBudget.h"
#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/SystemClock.h"

namespace {

constexpr std::int64_t kMinute = 60 * SystemClock::kTicksPerSecond;
const std::string kLine = "[E] Card refused\n";

std::string repeated(const std::string& line, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

// A connection that lasts: bad cards come in bursts, the clock moves between them.
class ErrorBudgetRate : public testing::Test {
protected:
    void SetUp() override {
        EventLog::setSinkForTests([this](EventLog::Event event, EventLog::Level, const std::vector<std::string>&) {
            events.push_back(event);
        });
    }
    void TearDown() override { EventLog::setSinkForTests({}); }

    // `count` refused cards, each with its error line and warning event, as a reader's scope sees
    // them; gives what was logged.
    std::string refuse(int count) {
        testing::internal::CaptureStdout();
        for (int card = 0; card < count; ++card) {
            const ErrorBudget::Scope scope(budget);
            Log::error("Card refused");
            EventLog::report(EventLog::Event::cardRefused, {"COM1", "legacy cards are turned off"});
        }
        return testing::internal::GetCapturedStdout();
    }

    std::size_t takeEvents() {
        const std::size_t count = events.size();
        events.clear();
        return count;
    }

    std::int64_t now = 1'000'000 * kMinute;
    SystemClock::ScopedOverride clock{[this] { return now; }};
    ErrorBudget budget{"refused cards"};
    std::vector<EventLog::Event> events;
};

// Weeks on one connection: each ten minutes logs its first 16 lines and events again, and a
// window that held some back is summed up once, when the next one opens.
TEST_F(ErrorBudgetRate, EveryTenMinutesLogSixteenLinesAndEventsAndSumUpTheWindowBefore) {
    std::string log = refuse(40);
    EXPECT_EQ(log, repeated(kLine, 16));
    EXPECT_EQ(takeEvents(), 16u);

    now += 9 * kMinute + 59 * SystemClock::kTicksPerSecond;
    EXPECT_EQ(refuse(1), "") << "still the first window";
    EXPECT_EQ(takeEvents(), 0u);

    now += kMinute;
    log = refuse(20);
    EXPECT_EQ(log, "[E] 41 refused cards within ten minutes, 25 of them not logged\n" + repeated(kLine, 16));
    EXPECT_EQ(takeEvents(), 16u);

    // Three weeks later, in a window of its own: a few cards, all logged, nothing to sum up.
    now += 3 * 7 * 24 * 60 * kMinute;
    log = refuse(3);
    EXPECT_EQ(log, "[E] 20 refused cards within ten minutes, 4 of them not logged\n" + repeated(kLine, 3));
    EXPECT_EQ(takeEvents(), 3u);
    now += 20 * kMinute;
    EXPECT_EQ(refuse(1), kLine) << "a window that held nothing back has no summary";

    // The end of the run sums up all of it, the open window included.
    testing::internal::CaptureStdout();
    budget.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] 65 refused cards in all, 29 of them not logged\n");
    EXPECT_EQ(refuse(17), repeated(kLine, 16)) << "the next run starts a window of its own";
}

// A clock set back must not hold lines back until it catches up.
TEST_F(ErrorBudgetRate, AClockSetBackTenMinutesOpensANewWindow) {
    refuse(17);
    now -= 10 * kMinute;
    EXPECT_EQ(refuse(1), "[E] 17 refused cards within ten minutes, 1 of them not logged\n" + kLine);
    now += 10 * kMinute - 1;
    EXPECT_EQ(refuse(16), repeated(kLine, 15));
}

// Accepted cards are no error: they never use up the events of a budget.
TEST_F(ErrorBudgetRate, InformationEventsAreNotCounted) {
    EventLog::reportAcceptedCards(true);
    for (int card = 0; card < 20; ++card) {
        const ErrorBudget::Scope scope(budget);
        EventLog::report(EventLog::Event::cardAccepted, {"COM1", "CORP/ann"});
    }
    EventLog::reportAcceptedCards(false);
    EXPECT_EQ(takeEvents(), 20u);
    refuse(16);
    EXPECT_EQ(takeEvents(), 16u);
}

// The serial port asks before it logs a session: the answer follows the window.
TEST_F(ErrorBudgetRate, AllowsTellsWhetherTheNextOccurrenceIsLogged) {
    for (int session = 0; session < 16; ++session) {
        EXPECT_TRUE(budget.allows()) << session;
        budget.take();
    }
    EXPECT_FALSE(budget.allows());
    now += 10 * kMinute;
    EXPECT_TRUE(budget.allows());
}

}  // namespace
