/*
 * Tests the control pipe's message handling. takeControlFrames cuts frames out of buffered pipe
 * reads, each frame being a marker byte, a 16-bit little-endian length and a body. It logs each
 * bad header byte against an ErrorBudget and drops an unfinished frame that gained no byte for two
 * seconds. frameControlMessage builds such frames. forEachNfcText and jsonString pick card texts
 * out of a JSON body. identificationMessage builds the identification text. Standard output is
 * captured and compared line for line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "service/readers/ControlFrames.h"
#include "service/readers/QuillonMessages.h"
#include "tests/support/TextCount.h"

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = PendingInput::Clock;

// A fixed start time, so the arrival time of each chunk is an exact offset from it.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

// Logged once for each byte that does not start a valid frame, as the junk cases count.
const std::string kHeaderLine = "[E] Invalid header. Skipping data!\n";

Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Parsed {
    std::vector<std::string> bodies;
    std::string log;
    std::size_t remaining = 0;
};

// Every chunk arrives at kStart plus its entry of `after` (none: at kStart).
Parsed parse(const std::vector<Bytes>& chunks, const std::vector<std::chrono::milliseconds>& after = {}) {
    // Each call gets a fresh buffer and budget, so cases share no state. remaining is what the
    // buffer still holds after the last chunk.
    Parsed parsed;
    PendingInput pending("frame");
    ErrorBudget invalidHeaders("invalid headers");
    testing::internal::CaptureStdout();
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const Clock::time_point now = kStart + (index < after.size() ? after[index] : 0ms);
        takeControlFrames(pending, DataBuffer(chunks[index]), now, invalidHeaders,
                          [&](const DataBuffer& body) { parsed.bodies.push_back(body.toString()); });
    }
    parsed.log = testing::internal::GetCapturedStdout();
    parsed.remaining = pending.bytes().size();
    return parsed;
}

std::string repeated(const std::string& line, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

TEST(ControlFrames, CutsFramesOutOfTheStream) {
    const Bytes hello = frameControlMessage(R"({"a":1})");
    // The marker 0x23, then 0x10 0x00, which is 16 little-endian, then a 16-byte body.
    const Bytes sixteen = concat({{0x23, 0x10, 0x00}, bytes("0123456789abcdef")});
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<std::string> bodies;
        std::size_t headerLines;
        std::size_t remaining;
    };
    // Two junk bytes give two header lines, one per skipped byte. 0x00 0x10 reads as 0x1000, or
    // 4096, so all 19 bytes wait for more. An empty body is cut only when a further byte arrives,
    // and that byte, a new marker, is what remains. A body may hold the marker or a zero byte
    // without ending early.
    const Case cases[] = {
        {"one frame", {hello}, {R"({"a":1})"}, 0, 0},
        {"two frames in one read", {concat({hello, sixteen})}, {R"({"a":1})", "0123456789abcdef"}, 0, 0},
        {"two junk bytes first", {concat({{'x', 'y'}, hello})}, {R"({"a":1})"}, 2, 0},
        {"length is little-endian", {sixteen}, {"0123456789abcdef"}, 0, 0},
        {"0x00 0x10 announces 4096 bytes",
         {concat({{0x23, 0x00, 0x10}, bytes("0123456789abcdef")})},
         {},
         0,
         19},
        {"empty body waits for one more byte", {{0x23, 0x00, 0x00}}, {}, 0, 3},
        {"empty body handled with the next byte", {{0x23, 0x00, 0x00}, {0x23}}, {""}, 0, 1},
        {"body bytes of any value", {{0x23, 0x02, 0x00, 0x00, 0x23}}, {"\0#"s}, 0, 0},
    };
    for (const Case& test : cases) {
        const Parsed parsed = parse(test.chunks);
        EXPECT_EQ(parsed.bodies, test.bodies) << test.name;
        EXPECT_EQ(parsed.log, repeated(kHeaderLine, test.headerLines)) << test.name;
        EXPECT_EQ(parsed.remaining, test.remaining) << test.name;
    }
}

TEST(ControlFrames, AFrameSplitAnywhereIsHandledOnceWhenItsLastByteArrives) {
    const Bytes stream =
        concat({frameControlMessage(R"({"first":true})"), frameControlMessage(R"({"second":[]})")});
    // Every cut point from 1 to the stream size minus 1 is tried.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        PendingInput buffer("frame");
        ErrorBudget invalidHeaders("invalid headers");
        std::vector<std::string> bodies;
        const auto collect = [&](const DataBuffer& body) { bodies.push_back(body.toString()); };
        takeControlFrames(buffer, DataBuffer(stream.data(), static_cast<std::uint32_t>(cut)), kStart,
                          invalidHeaders, collect);
        const std::size_t handledEarly = bodies.size();
        // The rest arrives 1999 ms later, just inside the two-second drop, so the partial frame
        // must survive.
        takeControlFrames(buffer,
                          DataBuffer(stream.data() + cut, static_cast<std::uint32_t>(stream.size() - cut)),
                          kStart + 1999ms, invalidHeaders, collect);
        EXPECT_EQ(bodies, (std::vector<std::string>{R"({"first":true})", R"({"second":[]})"}))
            << "cut at " << cut;
        // The first frame is 3 header bytes plus a 14-byte body, 17 bytes in all, so the first
        // call handles it exactly when the cut is at 17 or later.
        EXPECT_EQ(handledEarly, cut >= 17 ? 1u : 0u) << "cut at " << cut;
        EXPECT_TRUE(buffer.bytes().empty()) << "cut at " << cut;
    }
}

// A header whose length the stream never fills would hold back every later frame, and with them
// every tap, until up to 64 KiB came: once no byte joined it for two seconds it goes.
TEST(ControlFrames, DropsAnUnfinishedFrameNoByteJoinedForTwoSeconds) {
    // 0x60 0xEA read little-endian is 0xEA60, or 60000.
    const Bytes claims60000 = {kControlFrameMarker, 0x60, 0xEA};
    const Bytes valid = frameControlMessage(R"({"a":1})");
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<std::chrono::milliseconds> after;
        std::vector<std::string> bodies;
        std::string log;
    };
    // In the first case, the waiting 3-byte header is dropped when the chunk 3 s later is taken,
    // and then the valid frame in that chunk is cut. In the second case, the wait counts from the
    // last byte that joined ('b' at 1.5 s), not from the header. A gap of exactly 2 s already
    // drops, and the count covers header and body bytes, 3 plus 2.
    const Case cases[] = {
        {"a header claiming 60,000 bytes, a valid frame 3 s later",
         {claims60000, valid},
         {0ms, 3000ms},
         {R"({"a":1})"},
         "[I] Dropped 3 bytes of an unfinished frame: no byte for 2 s\n"},
        {"part of a body, the next frame exactly 2 s after its last byte",
         {{0x23, 0x10, 0x00, 'a'}, {'b'}, valid},
         {0ms, 1500ms, 3500ms},
         {R"({"a":1})"},
         "[I] Dropped 5 bytes of an unfinished frame: no byte for 2 s\n"},
        {"the rest of a frame 1.999 s later completes it",
         {{0x23, 0x02, 0x00, '{'}, {'}'}},
         {0ms, 1999ms},
         {"{}"},
         ""},
    };
    for (const Case& test : cases) {
        const Parsed parsed = parse(test.chunks, test.after);
        EXPECT_EQ(parsed.bodies, test.bodies) << test.name;
        EXPECT_EQ(parsed.log, test.log) << test.name;
        EXPECT_EQ(parsed.remaining, 0u) << test.name;
    }
}

// Anyone who hosts the control pipe while the display application is away can send junk for ever:
// a connection logs its first 16 invalid headers, and one summary when it ends.
TEST(ControlFrames, OneMebibyteOfJunkGivesSixteenLinesAndOneSummary) {
    Bytes junk(1024 * 1024);
    for (std::size_t index = 0; index < junk.size(); ++index) {
        // index modulo 0x23 yields 0 to 0x22, so no byte is the 0x23 marker and each one is a bad
        // header.
        junk[index] = static_cast<std::uint8_t>(index % 0x23);  // never the marker
    }
    PendingInput pending("frame");
    ErrorBudget invalidHeaders("invalid control frame headers");
    std::vector<std::string> bodies;
    const auto collect = [&](const DataBuffer& body) { bodies.push_back(body.toString()); };
    testing::internal::CaptureStdout();
    // In reads of the pipe's size, as the connection delivers them.
    for (std::size_t offset = 0; offset < junk.size(); offset += 1023) {
        const std::size_t length = std::min<std::size_t>(1023, junk.size() - offset);
        takeControlFrames(pending, DataBuffer(junk.data() + offset, static_cast<std::uint32_t>(length)),
                          kStart, invalidHeaders, collect);
    }
    takeControlFrames(pending, DataBuffer(frameControlMessage("{}")), kStart, invalidHeaders, collect);
    // finish writes the summary: 1048576 bad headers in all, and 1048576 minus 16 logged gives
    // 1048560 not logged.
    invalidHeaders.finish();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, kHeaderLine), 16u);
    EXPECT_EQ(log, repeated(kHeaderLine, 16) +
                       "[E] 1048576 invalid control frame headers in all, 1048560 of them not logged\n");
    EXPECT_EQ(bodies, std::vector<std::string>{"{}"}) << "the frame after the junk";
}

TEST(ControlFrames, FramesABodyWithItsLittleEndianLength) {
    // The length is little-endian: 2 gives 0x02 0x00 and 300 = 0x012C gives 0x2C 0x01. 0xFFFF is
    // the largest length that fits, and 0x10000 yields no frame at all.
    EXPECT_EQ(frameControlMessage("{}"), (Bytes{0x23, 0x02, 0x00, '{', '}'}));
    const Bytes large = frameControlMessage(std::string(300, 'x'));
    ASSERT_EQ(large.size(), 303u);
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 3), (Bytes{0x23, 0x2C, 0x01}));
    EXPECT_EQ(frameControlMessage(std::string(0xFFFF, 'x')).size(), 0xFFFFu + 3);
    EXPECT_TRUE(frameControlMessage(std::string(0x10000, 'x')).empty())
        << "a length that does not fit 16 bits";
}

TEST(NfcMessage, TakesTheTextOfEveryNfcTextElementInOrder) {
    const std::string card = R"({"type":"nfc","datatype":"text","text":"PAYLOAD1"})";
    const std::string received = "[I] Received NFC text\n";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> texts;
        std::string log;
    };
    // Only elements of the "message" array count, and only objects whose type is exactly "nfc",
    // whose datatype is "text" and whose text is a non-empty string. Each one logs a received
    // line. Valid JSON of the wrong shape yields nothing and logs nothing. Only a body that fails
    // to parse logs an error.
    const Case cases[] = {
        {"one card, other keys ignored",
         R"({"source":"Quillon","message":[)" + card + "]}",
         {"PAYLOAD1"},
         received},
        {"two cards in one message",
         R"({"message":[)" + card + R"(,{"text":"PAYLOAD2","datatype":"text","type":"nfc","extra":1}]})",
         {"PAYLOAD1", "PAYLOAD2"},
         received + received},
        {"other elements skipped",
         R"({"message":[1,"nfc",null,{"type":"display"},)" + card + "]}",
         {"PAYLOAD1"},
         received},
        {"datatype other than text", R"({"message":[{"type":"nfc","datatype":"uri","text":"X"}]})", {}, ""},
        {"empty text", R"({"message":[{"type":"nfc","datatype":"text","text":""}]})", {}, ""},
        {"text not a string", R"({"message":[{"type":"nfc","datatype":"text","text":7}]})", {}, ""},
        {"type in upper case", R"({"message":[{"type":"NFC","datatype":"text","text":"X"}]})", {}, ""},
        {"message is one object", R"({"message":)" + card + "}", {}, ""},
        {"no message key", R"({"messages":[)" + card + "]}", {}, ""},
        {"not an object", "[" + card + "]", {}, ""},
        {"not JSON", "{\"message\":[", {}, "[E] Failed to parse pipe data\n"},
        {"empty body", "", {}, "[E] Failed to parse pipe data\n"},
        {"comments are not JSON", "/* c */ {\"message\":[]}", {}, "[E] Failed to parse pipe data\n"},
    };
    // A fresh budget for each case keeps every parse failure within the logged count.
    for (const Case& test : cases) {
        ErrorBudget notJson("bodies that are no JSON");
        std::vector<std::string> texts;
        testing::internal::CaptureStdout();
        forEachNfcText(test.body, notJson,
                       [&](const SecureString& text) { texts.emplace_back(text.view()); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), test.log) << test.name;
        EXPECT_EQ(texts, test.texts) << test.name;
    }
}

TEST(NfcMessage, BodiesThatAreNoJsonAreReportedSixteenTimesThenCounted) {
    ErrorBudget notJson("control messages that are no JSON");
    testing::internal::CaptureStdout();
    // 40 parse failures: the first 16 are logged, and finish reports all 40 with 24 not logged.
    for (int body = 0; body < 40; ++body) {
        forEachNfcText("{\"message\":[", notJson, [](const SecureString&) { FAIL() << "no card in it"; });
    }
    notJson.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              repeated("[E] Failed to parse pipe data\n", 16) +
                  "[E] 40 control messages that are no JSON in all, 24 of them not logged\n");
}

TEST(NfcMessage, JsonStringGivesTheStringOrNothing) {
    // jsonString returns the member's string, or empty for a number, an object or a missing key.
    // It also returns empty when the value itself is not an object, such as an array or a plain
    // string.
    const nlohmann::json object = {{"s", "value"}, {"n", 1}, {"o", {{"s", "inner"}}}, {"e", ""}};
    EXPECT_EQ(jsonString(object, "s"), "value");
    EXPECT_EQ(jsonString(object, "e"), "");
    EXPECT_EQ(jsonString(object, "n"), "");
    EXPECT_EQ(jsonString(object, "o"), "");
    EXPECT_EQ(jsonString(object, "absent"), "");
    EXPECT_EQ(jsonString(nlohmann::json::array({"s", "value"}), "s"), "");
    EXPECT_EQ(jsonString(nlohmann::json("s"), "s"), "");
}

TEST(IdentificationMessage, IsCompactSortedAndUnescaped) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {R"(C:\Program Files\Velmora\velmora_credential_service.exe)",
         R"({"message":[{"path":"C:\\Program Files\\Velmora\\velmora_credential_service.exe",)"
         R"("type":"credential_provider"}],"source":"Velmora Credential Provider"})"},
        {"C:\\D\xC3\xA9p\xC3\xB4t\\s.exe", R"({"message":[{"path":"C:\\D)"
                                           "\xC3\xA9p\xC3\xB4t"
                                           R"(\\s.exe","type":"credential_provider"}],)"
                                           R"("source":"Velmora Credential Provider"})"},
        // A path in a Western code page: each byte that is not UTF-8 becomes U+FFFD.
        {"C:\\D\xE9p\xF4t\\s.exe", R"({"message":[{"path":"C:\\D)"
                                   "\xEF\xBF\xBDp\xEF\xBF\xBDt"
                                   R"(\\s.exe","type":"credential_provider"}],)"
                                   R"("source":"Velmora Credential Provider"})"},
        {"with \"quote\"",
         R"({"message":[{"path":"with \"quote\"","type":"credential_provider"}],"source":"Velmora Credential Provider"})"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(identificationMessage(test.path), test.message);
    }
}

}  // namespace
