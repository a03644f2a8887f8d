#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/CredentialStore.h"
#include "service/readers/AlderReceiver.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/ComReceiverInterface.h"
#include "service/readers/LineSplitter.h"
#include "tests/support/TextCount.h"

using namespace std::string_literals;

namespace {

const std::string kFullLine = "[E] Data queue is full\n";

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
        {"3000 bytes without a line feed", {longText}, {}, longText.substr(3000 - 2048), 1},
        {"and 100 more", {longText, patterned(100, 3000)}, {}, patterned(2048, 3100 - 2048), 2},
        {"overlong line loses its beginning", {longText, "\n"}, {longText.substr(3000 - 2048)}, "", 1},
        {"complete lines and a tail", {completeLines + "0123456789"}, expectedLines, "0123456789", 0},
    };
    for (const Case& test : cases) {
        std::string buffer;
        std::vector<std::string> lines;
        testing::internal::CaptureStdout();
        for (const std::string& chunk : test.chunks) {
            splitLines(buffer, DataBuffer(chunk),
                       [&](const DataBuffer& line) { lines.push_back(line.toString()); });
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines, test.lines) << test.name;
        EXPECT_EQ(buffer, test.remaining) << test.name;
        EXPECT_EQ(countOf(log, kFullLine), test.fullLines) << test.name << "\n" << log;
        EXPECT_EQ(log.size(), test.fullLines * kFullLine.size()) << test.name << "\n" << log;
    }
}

// A serial reader that records what the port gives it.
class RecordingReceiver : public ComReceiverInterface {
public:
    explicit RecordingReceiver(std::vector<std::string>& log) : log_(log) {}
    void onData(const DataBuffer& data) override { log_.push_back(data.toString()); }

private:
    std::vector<std::string>& log_;
};

// The readers are process-wide and never destroyed, as in the service, so all of them are made
// here, once.
TEST(SerialReaders, EveryChunkReachesEveryReaderInOrderAndLinesReachTheStore) {
    static std::vector<std::string> seen;
    // Held from static storage, as readers are for the life of the service.
    static const auto* readers = new std::vector<ComReceiverInterface*>{
        new RecordingReceiver(seen), new AndroidReceiver, new AlderReceiver, new RecordingReceiver(seen)};
    ASSERT_EQ(comReceivers, *readers);
    ASSERT_EQ(comReceivers.size(), 4u);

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

}  // namespace
