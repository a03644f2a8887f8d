// A serial port that cannot be opened: one error line per run of failures (bounded for a port that
// flaps), and one warning event while the port has never worked since the start.
#include "service/readers/PortOpenFailures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/EventLog.h"
#include "shared/SystemClock.h"
#include "tests/support/TextCount.h"

namespace {

constexpr char kMissing[] = "the port does not exist on this machine";
constexpr char kLine[] = "[E] Cannot open COM3: the port does not exist on this machine; trying again\n";

class PortOpenFailuresTest : public testing::Test {
public:
    void SetUp() override {
        EventLog::setSinkForTests([this](EventLog::Event id, EventLog::Level level, const std::vector<std::string>& s) {
            EXPECT_EQ(id, EventLog::Event::readerNotOpened);
            EXPECT_EQ(level, EventLog::Level::warning);
            events.push_back(s);
        });
    }
    void TearDown() override { EventLog::setSinkForTests({}); }

    std::vector<std::vector<std::string>> events;
};

TEST_F(PortOpenFailuresTest, AMissingPortIsOneLineAndOneEventUntilItOpens) {
    PortOpenFailures failures("COM3");
    testing::internal::CaptureStdout();
    for (int retry = 0; retry < 20; ++retry) {
        failures.failed(kMissing);
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, kLine);
    EXPECT_EQ(events, (std::vector<std::vector<std::string>>{{"COM3", kMissing}}));

    // Plugged in, then lost: the loss has its own event; the failed reopen is one more line.
    events.clear();
    failures.opened();
    testing::internal::CaptureStdout();
    failures.failed(kMissing);
    failures.failed(kMissing);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, kLine);
    EXPECT_TRUE(events.empty());
}

TEST_F(PortOpenFailuresTest, AFlappingPortIsBoundedAsOtherReaderErrors) {
    std::int64_t now = SystemClock::now();
    const SystemClock::ScopedOverride clock([&] { return now; });
    PortOpenFailures failures("COM3");
    testing::internal::CaptureStdout();
    for (int flap = 0; flap < 40; ++flap) {
        failures.failed(kMissing);
        failures.opened();
    }
    now += ErrorBudget::kWindow;
    failures.failed(kMissing);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, kLine), ErrorBudget::kReportedErrors + 1) << log;
    EXPECT_EQ(countOf(log, "[E] 40 failed opens of COM3 within ten minutes, 24 of them not logged\n"), 1u) << log;
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
