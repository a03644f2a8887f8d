/*
 * Tests the legacy card path: lenient base64 reading, standard base64 writing, DES-ECB encryption
 * with PKCS #5 padding checked against payloads made with OpenSSL, padding removal, length
 * refusals, credential JSON parsing and -generate's printing. Log lines are compared by capturing
 * standard output. payloadOfBlocks builds ciphertexts under the same key schedule but without
 * padding, so a test can set the final plaintext byte that decryption reads as the padding count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "service/cards/Des.h"
#include "service/cards/PayloadCodec.h"

namespace {

// Exact log lines. A missing or changed character fails the comparisons below.
const std::string kLengthLine = "[E] Invalid DES data length: Not a multiple of 8\n";
const std::string kParseLine = "[E] Failed to parse credential data\n";

// Made with OpenSSL's DES-ECB under the card key, with PKCS #5 padding.
struct KnownPayload {
    std::string json;
    std::string payload;
};
// The empty JSON still gets a whole padding block: 8 bytes, hence 12 base64 characters. "12345678"
// fills a block and gets a second one: 16 bytes, hence 24 characters.
const KnownPayload kKnownPayloads[] = {
    {R"({"u":"alice","p":"secret"})", "N2qXvFZy7toqTPDUJBae/c/FwZJMNJg+t3Rv3NpNTWD="},
    {"", "6dx8Bg4UHmk="},
    {"12345678", "iVoLU61y/tHp3HwGDhQeaQ=="},
};
// References into the table's first entry, used as the payload that is cut or given a suffix.
const std::string& kAliceJson = kKnownPayloads[0].json;
const std::string& kAlicePayload = kKnownPayloads[0].payload;

// Matches base64Decode's return type, so results compare directly with text.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// What the logger (and anything else) printed on standard output while `action` ran.
template <typename Action>
std::string stdoutOf(Action action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// Encrypts whole blocks as they are, without adding padding, so a test picks the last
// plaintext byte itself.
std::string payloadOfBlocks(const std::string& plain) {
    // Takes the key schedule from PayloadCodec, so decryptPayload decrypts these blocks. copy_n
    // reads 8 bytes at each offset, so the plaintext must be a whole number of blocks.
    const Des::KeySchedule schedule = PayloadCodec::makeKeySchedule();
    std::vector<std::uint8_t> cipher;
    for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
        Des::Block block{};
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(offset), block.size(), block.begin());
        const Des::Block encrypted = Des::encryptBlock(block, schedule);
        cipher.insert(cipher.end(), encrypted.begin(), encrypted.end());
    }
    return PayloadCodec::base64Encode(cipher);
}

TEST(Base64, DecodesLenientlyUpToTheFirstForeignCharacter) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Decoding stops at the first character outside the alphabet, including '=', CR, space, '-',
    // '_' and non-ASCII bytes. Unfinished groups keep only their whole bytes: 3 characters give 2
    // bytes, 2 give 1 and 1 gives none, so "TWFuT" yields 3.
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWFuTWE=", "ManMa"},
        {"TQ==", "M"},
        {"TWE", "Ma"},  // unfinished groups give one byte less than their characters
        {"TQ", "M"},
        {"T", ""},
        {"TWFuT", "Man"},
        {"TR==", "M"},  // bits left over in the last character are dropped
        {"+/+/", "\xFB\xFF\xBF"},
        {"TWFu\r\nTWFu", "Man"},
        {"TWFu TWFu", "Man"},
        {"TW-uTWFu", "M"},
        {"TWFu_WFu", "Man"},
        {"TWF\xC3\xA9", "Ma"},
        {"=TWFu", ""},
        {"TQ==TWFu", "M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PayloadCodec::base64Decode(c.text), bytesOf(c.bytes));
    }
}

TEST(Base64, EncodesStandardBase64) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string(1, '\0'), "AA=="},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    // Each case is checked both ways: encode to the text, and decode back to the bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PayloadCodec::base64Encode(bytesOf(c.bytes)), c.text);
        EXPECT_EQ(PayloadCodec::base64Decode(c.text), bytesOf(c.bytes));
    }
    // 256 bytes are 85 groups of 3 plus one byte, so the round trip also covers a final group with
    // two pad characters.
    std::vector<std::uint8_t> everyByte(256);
    for (std::size_t i = 0; i < everyByte.size(); ++i) {
        everyByte[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(PayloadCodec::base64Decode(PayloadCodec::base64Encode(everyByte)), everyByte);
}

// ECB has no IV, so the same JSON always gives the same payload, and equality with OpenSSL's
// output checks the DES and the padding together.
TEST(PayloadCodec, MatchesPayloadsOfAnIndependentDes) {
    for (const KnownPayload& known : kKnownPayloads) {
        SCOPED_TRACE(known.payload);
        std::string payload;
        EXPECT_TRUE(PayloadCodec::encryptPayload(known.json, payload));
        EXPECT_EQ(payload, known.payload);
        std::string json;
        EXPECT_TRUE(PayloadCodec::decryptPayload(known.payload, json));
        EXPECT_EQ(json, known.json);
    }
}

TEST(PayloadCodec, RoundTripsEveryLength) {
    // Lengths 0 to 25 cross three block boundaries. Length 7 gives 8 bytes, while lengths 8 and 15
    // both give 16.
    for (std::size_t length = 0; length <= 25; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // The byte pattern also depends on the length, so no two lengths share a prefix.
            text += static_cast<char>((i * 37 + length) % 256);
        }
        std::string payload;
        ASSERT_TRUE(PayloadCodec::encryptPayload(text, payload));
        // PKCS #5 always adds 1 to 8 bytes, a whole block when the text fills its last one.
        EXPECT_EQ(PayloadCodec::base64Decode(payload).size(), (length / 8 + 1) * 8);
        std::string json;
        ASSERT_TRUE(PayloadCodec::decryptPayload(payload, json));
        EXPECT_EQ(json, text);
    }
}

TEST(PayloadCodec, RemovesPaddingOnlyWhenTheLastByteCountsIt) {
    struct Case {
        std::string plain;
        std::string json;
    };
    // Only the last byte is read: 1 to 8 drop that many bytes, whatever the others hold, while 0
    // or more than 8 keep the block whole and still succeed without a log line.
    // "ABCDE\x07\x07\x03" ends in 3, so three bytes go and "ABCDE" is left.
    const Case cases[] = {
        {std::string("ABCDEFG\0", 8), std::string("ABCDEFG\0", 8)},
        {"ABCDEFG\x09", "ABCDEFG\x09"},
        {"ABCDEFG\xFF", "ABCDEFG\xFF"},
        {"ABCDEFG\x01", "ABCDEFG"},
        {"ABCDE\x07\x07\x03", "ABCDE"},  // the other padding bytes are not checked
        {"ABCDEFGH" + std::string(8, '\x08'), "ABCDEFGH"},
        {std::string(8, '\x08'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.plain));
        // Starts non-empty, so a success must replace it.
        std::string json = "untouched";
        bool decrypted = false;
        EXPECT_EQ(stdoutOf([&] { decrypted = PayloadCodec::decryptPayload(payloadOfBlocks(c.plain), json); }),
                  "");
        EXPECT_TRUE(decrypted);
        EXPECT_EQ(json, c.json);
    }
}

TEST(PayloadCodec, RejectsPayloadsThatAreNotWholeBlocks) {
    struct Case {
        std::string payload;
        std::string logged;
    };
    // "", "=", "=" plus a payload, and "T" all decode to zero bytes and are refused silently.
    // "TQ==" gives 1 byte and "TWFu" gives 3, so both log the length line. A '-' after 5
    // characters leaves 3 bytes, and a '_' after 12 leaves 9. A refusal leaves the JSON untouched.
    const Case cases[] = {
        {"", ""},
        {"=", ""},
        {"=" + kAlicePayload, ""},
        {"T", ""},
        {"TQ==", kLengthLine},
        {"TWFu", kLengthLine},
        {kAlicePayload.substr(0, 5) + "-" + kAlicePayload.substr(5), kLengthLine},
        {kAlicePayload.substr(0, 12) + "_" + kAlicePayload.substr(12), kLengthLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        std::string json = "untouched";
        bool decrypted = true;
        EXPECT_EQ(stdoutOf([&] { decrypted = PayloadCodec::decryptPayload(c.payload, json); }), c.logged);
        EXPECT_FALSE(decrypted);
        EXPECT_EQ(json, "untouched");
    }
}

TEST(PayloadCodec, IgnoresWhatFollowsThePayload) {
    // kAlicePayload ends in '=', where decoding stops, so nothing after it counts.
    for (const std::string suffix : {"\n", "\r\n", " ", "\t", "=", " trailing text", "-_"}) {
        SCOPED_TRACE(testing::PrintToString(suffix));
        std::string json;
        EXPECT_TRUE(PayloadCodec::decryptPayload(kAlicePayload + suffix, json));
        EXPECT_EQ(json, kAliceJson);
    }
}

// A cut that happens to leave whole blocks decrypts, and the JSON stage rejects the rest.
TEST(PayloadCodec, CutPayloadFailsAtTheJsonStage) {
    std::string json;
    // A '-' after 11 characters leaves 8 bytes (6 from 8 characters, 2 from the next 3), exactly
    // one block. ECB decrypts it to the JSON's first 8 bytes, and its last byte, 'l', is above 8,
    // so no padding is removed.
    ASSERT_TRUE(
        PayloadCodec::decryptPayload(kAlicePayload.substr(0, 11) + "-" + kAlicePayload.substr(11), json));
    EXPECT_EQ(json, R"({"u":"al)");
    std::string user;
    std::string password;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(PayloadCodec::parseCredentialJson(json, user, password)); }),
              kParseLine);
}

TEST(PayloadCodec, ParsesTheCredentialRecord) {
    struct Case {
        std::string json;
        std::string logged;  // empty when the record is accepted
        std::string user;
        std::string password;
    };
    // Keys may come in any order, alongside others and with whitespace around the object. Trailing
    // content and comments are refused. The root must be an object. A missing key gives a position
    // line and a wrong type a format line, and u is checked first, so {"u":null} reports u's
    // format.
    const Case cases[] = {
        {R"({"u":"alice","p":"secret"})", "", "alice", "secret"},
        {"\t{\"p\":\"x\",\"u\":\"CORP/bob\",\"n\":1,\"list\":[]}\r\n", "", "CORP/bob", "x"},
        {R"({"u":"","p":""})", "", "", ""},
        {R"({"u":"Zo\u00eb","p":"J\u00e9r\u00f4me \"q\" \\ \/"})", "", "Zo\xC3\xAB",
         "J\xC3\xA9r\xC3\xB4me \"q\" \\ /"},
        {"", kParseLine, "", ""},
        {"not json", kParseLine, "", ""},
        {R"({"u":"a","p":"b"}x)", kParseLine, "", ""},
        {R"({"u":"a","p":"b"}{})", kParseLine, "", ""},
        {R"({"u":"a","p":"b"} // note)", kParseLine, "", ""},
        {R"({"u":"a",/* note */"p":"b"})", kParseLine, "", ""},
        {R"({"u":"a","p":"b")", kParseLine, "", ""},
        {R"(["u","p"])", "[E] Invalid root data format\n", "", ""},
        {R"("alice")", "[E] Invalid root data format\n", "", ""},
        {"42", "[E] Invalid root data format\n", "", ""},
        {"null", "[E] Invalid root data format\n", "", ""},
        {"{}", "[E] Invalid u data position\n", "", ""},
        {R"({"p":"b"})", "[E] Invalid u data position\n", "", ""},
        {R"({"U":"a","p":"b"})", "[E] Invalid u data position\n", "", ""},
        {R"({"u":5,"p":"b"})", "[E] Invalid u data format\n", "", ""},
        {R"({"u":null})", "[E] Invalid u data format\n", "", ""},
        {R"({"u":"a"})", "[E] Invalid p data position\n", "", ""},
        {R"({"u":"a","p":null})", "[E] Invalid p data format\n", "", ""},
        {R"({"u":"a","p":["b"]})", "[E] Invalid p data format\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // "unset" values are checked only when parsing succeeds.
        std::string user = "unset";
        std::string password = "unset";
        bool parsed = false;
        EXPECT_EQ(stdoutOf([&] { parsed = PayloadCodec::parseCredentialJson(c.json, user, password); }),
                  c.logged);
        EXPECT_EQ(parsed, c.logged.empty());
        if (parsed) {
            EXPECT_EQ(user, c.user);
            EXPECT_EQ(password, c.password);
        }
    }
}

TEST(GeneratePayload, PrintsThePayloadWithoutLineEnd) {
    bool generated = false;
    // The printed text equals the payload with no line end after it.
    EXPECT_EQ(stdoutOf([&] { generated = PayloadCodec::generatePayload("alice", "secret"); }), kAlicePayload);
    EXPECT_TRUE(generated);
}

// Values that need no escaping give exactly the payload of the plainly joined JSON text.
TEST(GeneratePayload, KeepsValuesThatNeedNoEscaping) {
    // encryptPayload is deterministic, so the hand-joined JSON's payload is exactly what
    // generatePayload must print. DEL, apostrophes, slashes and UTF-8 are left unescaped.
    const std::pair<std::string, std::string> values[] = {
        {"alice", "secret"},
        {"", ""},
        {"CORP/Zo\xC3\xAB", "J\xC3\xA9r\xC3\xB4me"},
        {"o'neil", "a/b \x7F~{}:,"},
    };
    for (const auto& value : values) {
        // Plain references: clang 14 cannot capture structured bindings in the lambda below.
        const std::string& user = value.first;
        const std::string& password = value.second;
        SCOPED_TRACE(user + " " + password);
        std::string expected;
        PayloadCodec::encryptPayload(R"({"u":")" + user + R"(","p":")" + password + R"("})", expected);
        EXPECT_EQ(stdoutOf([&] { PayloadCodec::generatePayload(user.c_str(), password.c_str()); }), expected);
    }
}

// Quotes, backslashes and control characters are escaped, so such a password reads back as it
// was typed instead of breaking the card.
TEST(GeneratePayload, EscapesWhatJsonRequires) {
    struct Case {
        std::string user;
        std::string password;
        std::string json;
    };
    const Case cases[] = {
        {"bob", "pa\"ss\\word", R"({"u":"bob","p":"pa\"ss\\word"})"},
        {"CORP\\bob", "\\u0041\\n", R"({"u":"CORP\\bob","p":"\\u0041\\n"})"},
        {"\"", "\b\f\n\r\t", R"({"u":"\"","p":"\b\f\n\r\t"})"},
        {"a\001b\037", "\x7F\xC3\xA9", "{\"u\":\"a\\u0001b\\u001f\",\"p\":\"\x7F\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string payload =
            stdoutOf([&] { PayloadCodec::generatePayload(c.user.c_str(), c.password.c_str()); });
        std::string json;
        // Parsing the decrypted JSON must give back the exact values typed.
        ASSERT_TRUE(PayloadCodec::decryptPayload(payload, json));
        EXPECT_EQ(json, c.json);
        std::string user;
        std::string password;
        ASSERT_TRUE(PayloadCodec::parseCredentialJson(json, user, password));
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}

TEST(GeneratePayload, PrintsNothingWithoutValues) {
    bool generated = true;
    // A null password prints nothing and returns false.
    EXPECT_EQ(stdoutOf([&] { generated = PayloadCodec::generatePayload("alice", nullptr); }), "");
    EXPECT_FALSE(generated);
}

}  // namespace
