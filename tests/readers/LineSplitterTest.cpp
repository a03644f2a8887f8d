#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "service/CredentialStore.h"
#include "service/readers/AlderReceiver.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/ComReceiverInterface.h"
#include "service/readers/LineSplitter.h"
#include "shared/EventLog.h"
#include "tests/support/TextCount.h"

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

using Clock = PendingInput::Clock;

const std::string kFullLine = "[E] Data queue is full\n";
const Clock::time_point kStart = Clock::time_point{} + 1000h;

std::string pendingText(const PendingInput& pending) {
    return std::string(pending.bytes().begin(), pending.bytes().end());
}

// Bytes that differ from position to position, so a test sees which end of a text was kept.
std::string patterned(std::size_t count, std::size_t start = 0) {
    std::string text;
    for (std::size_t i = start; i < start + count; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

TEST(LineSplitter, PassesCompleteLinesOnAndKeepsTheNewestTail) {
    std::string completeLines;
    std::vector<std::string> expectedLines;
    while (completeLines.size() < 3000) {
        expectedLines.push_back(patterned(99, completeLines.size()));
        completeLines += expectedLines.back() + "\n";
    }
    const std::string longText = patterned(3000);

    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string remaining;
        std::size_t fullLines;
    };
    const Case cases[] = {
        {"line split over two chunks",
         {R"({"u":"al)", "ice\",\"p\":\"x\"}\n"},
         {R"({"u":"alice","p":"x"})"},
         "",
         0},
        {"several lines in one chunk", {"A\nB\nC"}, {"A", "B"}, "C", 0},
        {"tail completed later", {"A\nB\nC", "D\n"}, {"A", "B", "CD"}, "", 0},
        {"carriage return stays", {"x\r\n"}, {"x\r"}, "", 0},
        {"empty lines", {"\n\n"}, {"", ""}, "", 0},
        {"line feed first", {"\nA\n"}, {"", "A"}, "", 0},
        {"zero bytes of a line", {"\0\n"s}, {"\0"s}, "", 0},
        {"exactly 2048 bytes pending", {patterned(2048)}, {}, patterned(2048), 0},
        {"2048 pending after a line", {"A\n" + patterned(2048)}, {"A"}, patterned(2048), 0},
        {"3000 bytes without a line feed", {longText}, {}, longText.substr(3000 - 2048), 1},
        {"and 100 more", {longText, patterned(100, 3000)}, {}, patterned(2048, 3100 - 2048), 2},
        {"overlong line loses its beginning", {longText, "\n"}, {longText.substr(3000 - 2048)}, "", 1},
        {"complete lines and a tail", {completeLines + "0123456789"}, expectedLines, "0123456789", 0},
    };
    for (const Case& test : cases) {
        PendingInput pending("line");
        ErrorBudget fullQueue("full queues");
        std::vector<std::string> lines;
        testing::internal::CaptureStdout();
        for (const std::string& chunk : test.chunks) {
            splitLines(pending, DataBuffer(chunk), kStart, fullQueue,
                       [&](const DataBuffer& line) { lines.push_back(line.toString()); });
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, test.lines) << test.name;
        EXPECT_EQ(pendingText(pending), test.remaining) << test.name;
        EXPECT_EQ(countOf(log, kFullLine), test.fullLines) << test.name << "\n" << log;
        EXPECT_EQ(log.size(), test.fullLines * kFullLine.size()) << test.name << "\n" << log;
    }
}

// A tail that no byte joined for two seconds is noise or the rest of a cut-off line: it goes, so
// the next card's line is read as sent.
TEST(LineSplitter, DropsATailNoByteJoinedForTwoSeconds) {
    const std::string card = R"({"u":"a","p":"b"})";
    struct Arrival {
        std::chrono::milliseconds at;
        std::string chunk;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<std::string> lines;
        std::string log;
    };
    const Case cases[] = {
        {"noise byte, card line 3 s later",
         {{0ms, "x"}, {3000ms, card + "\n"}},
         {card},
         "[I] Dropped 1 bytes of an unfinished line: no byte for 2 s\n"},
        {"exactly 2 s later",
         {{0ms, "xy"}, {2000ms, card + "\n"}},
         {card},
         "[I] Dropped 2 bytes of an unfinished line: no byte for 2 s\n"},
        {"1.999 s later the line goes on", {{0ms, "x"}, {1999ms, card + "\n"}}, {"x" + card}, ""},
        {"every byte restarts the wait",
         {{0ms, R"({"u":"a",)"}, {1500ms, R"("p")"}, {3000ms, std::string(R"(:"b"})") + "\n"}},
         {card},
         ""},
        {"nothing pending, nothing dropped", {{0ms, "A\n"}, {5000ms, "B\n"}}, {"A", "B"}, ""},
    };
    for (const Case& test : cases) {
        PendingInput pending("line");
        ErrorBudget fullQueue("full queues");
        std::vector<std::string> lines;
        testing::internal::CaptureStdout();
        for (const Arrival& arrival : test.arrivals) {
            splitLines(pending, DataBuffer(arrival.chunk), kStart + arrival.at, fullQueue,
                       [&](const DataBuffer& line) { lines.push_back(line.toString()); });
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), test.log) << test.name;
        EXPECT_EQ(lines, test.lines) << test.name;
        EXPECT_TRUE(pending.bytes().empty()) << test.name;
    }
}

TEST(LineSplitter, AFullQueueIsReportedSixteenTimesThenCounted) {
    PendingInput pending("line");
    ErrorBudget fullQueue("\"Data queue is full\" errors");
    testing::internal::CaptureStdout();
    for (int chunk = 0; chunk < 20; ++chunk) {
        splitLines(pending, DataBuffer(patterned(3000)), kStart, fullQueue, [](const DataBuffer&) {});
    }
    const std::string during = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(during, kFullLine), 16u);
    EXPECT_EQ(during.size(), 16 * kFullLine.size()) << during;
    testing::internal::CaptureStdout();
    fullQueue.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[E] 20 \"Data queue is full\" errors in all, 4 of them not logged\n");
}

// A serial reader that records what the port gives it.
class RecordingReceiver : public ComReceiverInterface {
public:
    explicit RecordingReceiver(std::vector<std::string>& log) : log_(log) {}
    void onData(const DataBuffer& data) override { log_.push_back(data.toString()); }

private:
    std::vector<std::string>& log_;
};

std::vector<std::string> seen;

// The readers are process-wide and never destroyed, as in the service, so all of them are made
// here, once, for every test of this file.
const std::vector<ComReceiverInterface*>& serialReaders() {
    static const auto* readers = new std::vector<ComReceiverInterface*>{
        new RecordingReceiver(seen), new AndroidReceiver(1), new AlderReceiver, new RecordingReceiver(seen)};
    return *readers;
}

TEST(SerialReaders, EveryChunkReachesEveryReaderInOrderAndLinesReachTheStore) {
    ASSERT_EQ(comReceivers(), serialReaders());
    ASSERT_EQ(comReceivers().size(), 4u);
    seen.clear();

    CredentialStore::reset();
    const std::string first = R"({"u":"serial-user",)";
    const std::string second = R"("p":"serial-password"})"
                               "\n";
    forwardComData(DataBuffer(first));
    EXPECT_FALSE(CredentialStore::holdsCredentials()) << "half a line is not passed on";
    forwardComData(DataBuffer(second));
    EXPECT_TRUE(CredentialStore::holdsCredentials());
    EXPECT_EQ(seen, (std::vector<std::string>{first, first, second, second}));
    CredentialStore::reset();
}

// A new port session starts with an empty line: the remains of a line that an unplug cut off are
// dropped with one line, and the first card of the session is read as sent. A session's full
// queues are summed up when it ends.
TEST(SerialReaders, APortSessionStartsWithoutTheLastSessionsTailAndReportsItsErrorsWhenItEnds) {
    ASSERT_EQ(comReceivers(), serialReaders());
    CredentialStore::reset();
    testing::internal::CaptureStdout();
    forwardComData(DataBuffer(std::string(R"({"u":"cut-off-us)")));
    forwardComPortState(false);
    forwardComPortState(true);
    forwardComData(DataBuffer(std::string(R"({"u":"serial-user","p":"pw"})"
                                          "\n")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[I] Dropped 16 bytes of an unfinished line: the port was opened\n[I] Card received on COM1\n");
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "the card's line was glued to the cut-off one";
    CredentialStore::reset();

    testing::internal::CaptureStdout();
    forwardComPortState(true);
    for (int chunk = 0; chunk < 18; ++chunk) {
        forwardComData(DataBuffer(patterned(3000)));
    }
    forwardComPortState(false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, kFullLine), 16u) << log;
    EXPECT_EQ(countOf(log, "[E] 18 \"Data queue is full\" errors in all, 2 of them not logged\n"), 1u) << log;
    forwardComPortState(true);
}

// Lines that are no card make the store log why, from inside the reader's call: a device that
// sends nothing but line feeds must not write a line to the log for each.
TEST(SerialReaders, LinesThatAreNoCardAreReportedSixteenTimesAPortSessionThenCounted) {
    ASSERT_EQ(comReceivers(), serialReaders());
    CredentialStore::reset();
    forwardComPortState(true);
    std::size_t refusedEvents = 0;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level, const std::vector<std::string>&) {
        refusedEvents += event == EventLog::Event::cardRefused ? 1 : 0;
    });
    testing::internal::CaptureStdout();
    forwardComData(DataBuffer(std::string(40, '\n')));
    forwardComData(DataBuffer(std::string(R"({"u":"serial-user","p":"pw"})"
                                          "\n")));
    forwardComPortState(false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, "[E] Failed to parse credential data\n"), 16u) << log;
    EXPECT_EQ(countOf(log, "[E] 40 errors of lines that are no card in all, 24 of them not logged\n"), 1u) << log;
    EventLog::setSinkForTests({});
    EXPECT_EQ(refusedEvents, 16u) << "the event log is bounded with the log";
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "the card after the bad lines was lost";
    CredentialStore::reset();

    // The next session has its own budget.
    forwardComPortState(true);
    testing::internal::CaptureStdout();
    forwardComData(DataBuffer(std::string("\n")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Card received on COM1\n[E] Failed to parse credential data\n");
    forwardComPortState(false);
}

// Holds the exit up for a moment once the globals of the libraries are gone (they were made after
// this file's, so they go before it), as a port's thread may still run then.
struct ExitPause {
    bool armed = false;
    ~ExitPause() {
        if (armed) {
            std::this_thread::sleep_for(300ms);
        }
    }
} exitPause;

// The port's thread may still walk the readers while the process exits: the list outlives every
// destructor that runs at exit. Under AddressSanitizer a list destroyed at exit is a read of freed
// memory, which ends the process with an error.
TEST(SerialReadersDeathTest, TheListSurvivesTheProcessExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            new AlderReceiver;
            exitPause.armed = true;
            static std::atomic<bool> walking{false};
            std::thread([] {
                const std::string chunk = "x";
                for (;;) {
                    forwardComData(DataBuffer(chunk));
                    walking = true;
                }
            }).detach();
            while (!walking) {
                std::this_thread::yield();
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
