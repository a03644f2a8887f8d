/*
 * Checks the strict base64 reader and writer, card key parsing, CardText::decode under each mix of
 * card key settings, and the card key commands' output. Card reads install their settings through
 * a CardKeySettingsOverride that lasts for one loop pass or one scope, so each case sees only its
 * own key and legacy switch. Log lines are compared by capturing standard output around each call,
 * and output parameters start with stale values so the tests also show what a call writes on
 * success and on refusal.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/CardText.h"
#include "service/cards/PayloadCodec.h"
#include "service/cards/StrictBase64.h"
#include "service/commands/CardKeyCommands.h"
#include "shared/EventLog.h"
#include "tests/cards/CardTestSupport.h"

namespace {

using namespace cardtest;

// Turns decoded bytes into a std::string so EXPECT_EQ can compare them with the tables' C string
// literals.
std::string textOf(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Only canonical padded base64 is accepted: a length that is a multiple of 4, padding only at the
// end, zero unused bits ("Zh==" is refused where "Zg==" is not), no whitespace and no '-' or '_'.
TEST(StrictBase64, ReadsOnlyWhatAnEncoderWrites) {
    const struct {
        const char* text;
        bool accepted;
        const char* bytes;
    } cases[] = {
        {"", true, ""},        {"Zg==", true, "f"},        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"}, {"Zm9vYg==", true, "foob"}, {"Zg=", false, ""},
        {"Zg", false, ""},     {"Zm9vY", false, ""},       {"Z===", false, ""},
        {"Zh==", false, ""},   {"Zm9=", false, ""},        {"Zg==Zm9v", false, ""},
        {"Zm9v\n", false, ""}, {" Zm9v", false, ""},       {"Zm-v", false, ""},
        {"Zm_v", false, ""},   {"====", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stray 0xEE byte shows that decode replaces its output rather than appending to it,
        // and leaves it empty when it refuses.
        SecureBytes bytes{0xEE};
        EXPECT_EQ(StrictBase64::decode(c.text, bytes), c.accepted);
        EXPECT_EQ(textOf(bytes), c.bytes);
    }
}

TEST(StrictBase64, RoundTripsEveryByteAndLength) {
    SecureBytes all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(i));
    }
    // Lengths 0 to 8 go one at a time to cover every padding remainder, then 61 at a time: 69,
    // 130, 191 and 252, after which 313 ends the loop.
    for (std::size_t length = 0; length <= all.size(); length += (length < 8 ? 1 : 61)) {
        const SecureBytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        const SecureString text = StrictBase64::encode(part);
        // The strict writer must give the same text as PayloadCodec's encoder.
        EXPECT_EQ(text.view(), PayloadCodec::base64Encode({part.data(), part.size()})) << length;
        SecureBytes back;
        ASSERT_TRUE(StrictBase64::decode(text.view(), back)) << length;
        EXPECT_EQ(back, part);
    }
}

// 32 bytes encode to 44 characters, so the 43-character prefix, the 31- and 33-byte keys and any
// added whitespace are all refused.
TEST(CardKey, AcceptsOnlyBase64OfExactly32Bytes) {
    const std::string good = std::string(StrictBase64::encode(fixtureKey()).view());
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {good, true},
        {std::string(StrictBase64::encode(SecureBytes(31, 7)).view()), false},
        {std::string(StrictBase64::encode(SecureBytes(33, 7)).view()), false},
        {good.substr(0, 43), false},
        {good + "\n", false},
        {" " + good, false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Starting from 0xEE shows that parseCardKey writes the whole key on success and leaves it
        // empty on refusal.
        SecureBytes key{0xEE};
        EXPECT_EQ(parseCardKey(c.text, key), c.accepted);
        EXPECT_EQ(key, c.accepted ? fixtureKey() : SecureBytes());
    }
}

// A V2 card text with one byte of its decoded form changed.
std::string withByteFlipped(std::string_view card, std::size_t index) {
    // substr(3) skips the "V2:" prefix. Flipping the top bit of one byte and encoding again keeps
    // the text valid base64, so only the card's own check can refuse it.
    SecureBytes bytes;
    EXPECT_TRUE(StrictBase64::decode(card.substr(3), bytes));
    bytes.at(index) ^= 0x80;
    return "V2:" + std::string(StrictBase64::encode(bytes).view());
}

// The two settings a case varies: keySet picks fixtureKey() or an empty key.
struct Settings {
    bool keySet;
    bool acceptLegacy;
};

// Every way a card can be refused gives its one line and no JSON; a good card still reads after.
TEST(CardText, DecodesOrRefusesEachCardWithItsLine) {
    const std::string card(kFixtureCard);
    const std::string legacy(kLegacyCard);
    const std::string kInvalid = "[E] Invalid V2 card\n";
    const std::string otherSiteKey = std::string(StrictBase64::encode(SecureBytes(32, 0x5A)).view());
    SecureBytes otherKey;
    ASSERT_TRUE(parseCardKey(otherSiteKey, otherKey));
    // The fixture card decodes to 67 bytes: 12 of nonce, 39 of JSON and a 16-byte tag, so index 12
    // lies in the ciphertext and 66 is the tag's last byte. The 27-byte body is one byte short of
    // nonce plus tag.
    const struct {
        const char* name;
        Settings settings;
        std::string text;
        std::string_view json;
        std::string logged;
    } cases[] = {
        {"V2 card", {true, true}, card, kFixtureJson, ""},
        {"legacy card", {true, true}, legacy, kLegacyJson, ""},
        {"legacy card, no key set", {false, true}, legacy, kLegacyJson, ""},
        {"V2 card, legacy cards off", {true, false}, card, kFixtureJson, ""},
        {"flipped nonce byte", {true, true}, withByteFlipped(card, 0), "", kInvalid},
        {"flipped ciphertext byte", {true, true}, withByteFlipped(card, 12), "", kInvalid},
        {"flipped tag byte", {true, true}, withByteFlipped(card, 66), "", kInvalid},
        {"cut off by one group", {true, true}, card.substr(0, card.size() - 4), "", kInvalid},
        {"cut off by one character", {true, true}, card.substr(0, card.size() - 1), "", kInvalid},
        {"bad base64", {true, true}, card.substr(0, 10) + "*" + card.substr(11), "", kInvalid},
        {"trailing line end", {true, true}, card + "\r\n", "", kInvalid},
        {"shorter than nonce and tag",
         {true, true},
         "V2:" + std::string(StrictBase64::encode(SecureBytes(27, 1)).view()),
         "",
         kInvalid},
        {"prefix only", {true, true}, "V2:", "", kInvalid},
        {"no key set", {false, true}, card, "", "[E] Card key not set: V2 card ignored\n"},
        {"legacy card, legacy cards off", {true, false}, legacy, "", "[E] Legacy card refused\n"},
        {"lower-case prefix is a legacy text",
         {true, false},
         "v2:" + card.substr(3),
         "",
         "[E] Legacy card refused\n"},
    };
    // Each pass installs its own settings, and the override ends with the pass, so no case sees
    // another's key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardKeySettings settings;
        settings.key = c.settings.keySet ? fixtureKey() : SecureBytes();
        settings.acceptLegacyCards = c.settings.acceptLegacy;
        const CardKeySettingsOverride installed(std::move(settings));
        // "stale" must become empty on every refusal, since each refused case expects empty JSON.
        SecureString json("stale");
        bool decoded = false;
        EXPECT_EQ(stdoutOf([&] { decoded = CardText::decode(c.text, json); }), c.logged);
        // A card reads exactly when nothing is logged.
        EXPECT_EQ(decoded, c.logged.empty());
        EXPECT_TRUE(json.view() == c.json);
        // The event's reason follows the log line.
        const char* refusal = "stale";
        // The second call's log is captured and dropped. Its refusal starts as "stale", so the
        // nullptr expected for a good card shows that success resets it.
        stdoutOf([&] { EXPECT_EQ(CardText::decode(c.text, json, refusal), decoded); });
        const std::map<std::string, const char*> reasons = {
            {"", nullptr},
            {kInvalid, EventLog::kOtherSiteKey},
            {"[E] Card key not set: V2 card ignored\n", EventLog::kNoCardKey},
            {"[E] Legacy card refused\n", EventLog::kLegacyCardsOff}};
        // reasons.at throws on any other line, so the table may log only these four.
        EXPECT_EQ(refusal, reasons.at(c.logged));
        // The next good card of the same machine reads.
        SecureString next;
        // Under each case's settings the V2 card reads when a key is set, and otherwise the legacy
        // card, as every keyless case accepts legacy cards. This shows that a refusal leaves
        // nothing behind that spoils the next read.
        EXPECT_TRUE(CardText::decode(c.settings.keySet ? card : legacy, next));
        EXPECT_FALSE(next.empty());
    }
    // Another site's key: the tag does not verify.
    CardKeySettings other;
    // A valid key of 32 bytes of 0x5A gives the same line as a damaged card: a wrong key cannot be
    // told apart from tampering.
    other.key = otherKey;
    const CardKeySettingsOverride installed(std::move(other));
    SecureString json;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardText::decode(card, json)); }), kInvalid);
}

// A legacy text that does not decode is refused as such; settings that cannot be read give no
// reason, since the card was never judged.
TEST(CardText, RefusalReasonsOfCardsThatDoNotDecode) {
    CardKeySettings settings;
    settings.key = fixtureKey();
    {
        const CardKeySettingsOverride installed(std::move(settings));
        SecureString json;
        // With a key set, a text that is neither a V2 nor a legacy card is refused as undecodable.
        const char* refusal = nullptr;
        stdoutOf([&] { EXPECT_FALSE(CardText::decode("not a card", json, refusal)); });
        EXPECT_EQ(refusal, EventLog::kUndecodable);
    }
    // Passing false makes the settings read fail, as the next test's log line shows. The refusal
    // then stays nullptr even for a good legacy card.
    const CardKeySettingsOverride unreadable(CardKeySettings{}, false);
    SecureString json;
    const char* refusal = "stale";
    stdoutOf([&] { EXPECT_FALSE(CardText::decode(std::string(kLegacyCard), json, refusal)); });
    EXPECT_EQ(refusal, nullptr);
}

TEST(CardText, SettingsThatCannotBeReadTakeNoCard) {
    const CardKeySettingsOverride unreadable(CardKeySettings{}, false);
    // Unreadable settings refuse both kinds of card with the same single line and leave the JSON
    // empty.
    for (const std::string_view text : {kFixtureCard, kLegacyCard}) {
        SecureString json;
        EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardText::decode(std::string(text), json)); }),
                  "[E] Failed to read the card key settings\n");
        EXPECT_TRUE(json.empty());
    }
}

// -generate-v2: its text opens under the same key to the JSON -generate escapes, each time with a
// fresh nonce; nothing else is printed.
TEST(GenerateV2, PrintsACardThatOpensUnderTheKey) {
    const std::string keyText(StrictBase64::encode(fixtureKey()).view());
    const struct {
        const char* user;
        const char* password;
    } cases[] = {
        {"CORP/alice", "Tulip-7-Garden"}, {"./Zo\xc3\xab", "J\xc3\xa9r\xc3\xb4me \"q\" \\ /\t"}, {"u", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        bool generated = false;
        const std::string first = stdoutOf(
            [&] { generated = CardKeyCommands::generateV2Card(keyText.c_str(), c.user, c.password); });
        ASSERT_TRUE(generated);
        // A second run with the same input must print a different text.
        const std::string second =
            stdoutOf([&] { CardKeyCommands::generateV2Card(keyText.c_str(), c.user, c.password); });
        ASSERT_TRUE(first.starts_with("V2:"));
        EXPECT_NE(first, second);
        SecureString json;
        // Opens the card with CardFormatV2 under the raw key, so no settings are involved.
        ASSERT_TRUE(CardFormatV2::decode(fixtureKey(), first, json));
        // The JSON must match credentialJson byte for byte, and parsing it must give back the same
        // user and password.
        EXPECT_TRUE(json.view() == PayloadCodec::credentialJson(c.user, c.password).view());
        std::string user;
        std::string password;
        ASSERT_TRUE(PayloadCodec::parseCredentialJson(std::string(json.view()), user, password));
        EXPECT_EQ(user, c.user);
        EXPECT_TRUE(password == c.password);
    }
}

// "c2hvcnQ=" is 8 characters with one pad, which gives 5 bytes, far from 32.
TEST(GenerateV2, RefusesABadKeyAndPrintsNothing) {
    // Standard error is captured separately, so the test can check that the refusal goes there and
    // nothing goes to standard output.
    testing::internal::CaptureStderr();
    bool generated = true;
    EXPECT_EQ(stdoutOf([&] { generated = CardKeyCommands::generateV2Card("c2hvcnQ=", "alice", "secret"); }),
              "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Card key refused: it must be the base64 of exactly 32 bytes\n");
    EXPECT_FALSE(generated);
}

TEST(CardKeyCommands, NewKeyIsFreshBase64Of32BytesOnOneLine) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        bool printed = false;
        keys.push_back(stdoutOf([&] { printed = CardKeyCommands::printNewKey(); }));
        ASSERT_TRUE(printed);
        // 32 bytes make 11 base64 groups of 4, so 44 characters plus the line end give 45.
        ASSERT_EQ(keys.back().size(), 45U);
        EXPECT_EQ(keys.back().back(), '\n');
        SecureBytes key;
        EXPECT_TRUE(parseCardKey(keys.back().substr(0, 44), key));
    }
    // Two runs give different keys, so each key is freshly drawn.
    EXPECT_NE(keys[0], keys[1]);
}

// A refused value is said on standard error, as every option's refusal, and nothing goes to
// standard output.
TEST(CardKeyCommands, SetKeyRefusesWhatIsNotAKey) {
    // Starts capturing standard error, runs the action while requiring empty standard output, then
    // returns what went to standard error.
    const auto refusalOf = [](auto action) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(stdoutOf(action), "");
        return testing::internal::GetCapturedStderr();
    };
    // A missing argument (nullptr) gets the same refusal as a bad value.
    for (const char* text : {"", "c2hvcnQ=", "not base64 at all", static_cast<const char*>(nullptr)}) {
        bool stored = true;
        EXPECT_EQ(refusalOf([&] { stored = CardKeyCommands::setKey(text); }),
                  "Card key refused: it must be the base64 of exactly 32 bytes\n");
        EXPECT_FALSE(stored);
    }
    // Only on and off are taken: "ON" and "1" are refused, so case matters.
    for (const char* choice : {"", "ON", "1", static_cast<const char*>(nullptr)}) {
        bool set = true;
        EXPECT_EQ(refusalOf([&] { set = CardKeyCommands::setLegacyCards(choice); }), "-legacycards takes on or off\n");
        EXPECT_FALSE(set);
    }
}

}  // namespace
