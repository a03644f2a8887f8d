// Every card names its reader in the log, and never its text or user; a peer that repeats bad
// cards gets its "received" lines only as long as their error lines are logged, while a good card
// among them is always told.
#include "service/readers/CardPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/CredentialStore.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/StrictBase64.h"
#include "shared/ErrorBudget.h"
#include "shared/MessageCardRefused.h"
#include "shared/SystemClock.h"
#include "tests/cards/CardTestSupport.h"
#include "tests/support/SentMessages.h"
#include "tests/support/TextCount.h"

namespace {

// A legacy JSON card whose user and password parts must never show up in the log.
constexpr char kGood[] = R"({"u":"CORP/ines","p":"Quartz-9-Meadow"})";
constexpr char kBad[] = "not a card";

// Runs one card through CardPath::take and returns what it printed. form says how a legacy card
// text is read, and JSON is the default.
std::string take(const char* card, const char* reader, CardText::LegacyForm form = CardText::LegacyForm::json) {
    testing::internal::CaptureStdout();
    CardPath::take(card, reader, form);
    return testing::internal::GetCapturedStdout();
}

TEST(CardPath, EachCardLogsItsReaderButNotItsText) {
    const CardKeySettingsOverride settings(CardKeySettings{});
    const struct {
        const char* card;
        const char* reader;
        bool stored;
    } cases[] = {
        {kGood, "COM2", true},
        {kBad, "COM2", false},
        {kGood, "display application pipe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + ": " + c.card);
        // The store is emptied before each card so that holdsCredentials reflects only this card.
        CredentialStore::reset();
        const std::string log = take(c.card, c.reader);
        EXPECT_EQ(countOf(log, "[I] Card received on " + std::string(c.reader) + "\n"), 1u) << log;
        EXPECT_EQ(CredentialStore::holdsCredentials(), c.stored);
        // Neither the password, the user part nor the raw text of a bad card may appear in the
        // log.
        EXPECT_EQ(log.find("Quartz"), std::string::npos) << log;
        EXPECT_EQ(log.find("ines"), std::string::npos) << log;
        EXPECT_EQ(log.find(kBad), std::string::npos) << log;
    }
    CredentialStore::reset();
}

TEST(CardPath, ReceivedLinesOfBadCardsAreBoundedWithTheirErrors) {
    const CardKeySettingsOverride settings(CardKeySettings{});
    ErrorBudget budget("errors of lines that are no card");
    std::string log;
    {
        // While the scope lives, error lines of bad cards draw on this budget. Once it has
        // reported kReportedErrors errors, later bad cards log neither their error line nor their
        // received line.
        const ErrorBudget::Scope scope(budget);
        for (int card = 0; card < 40; ++card) {
            log += take(kBad, "COM2");
        }
        log += take(kGood, "COM2");
    }
    EXPECT_EQ(countOf(log, "[E] "), ErrorBudget::kReportedErrors) << log;
    // There is one received line for each reported bad card, plus one for the good card. The good
    // card is logged even with the budget spent and still stores its credentials.
    EXPECT_EQ(countOf(log, "[I] Card received on COM2\n"), ErrorBudget::kReportedErrors + 1) << log;
    EXPECT_TRUE(CredentialStore::holdsCredentials());
    CredentialStore::reset();
}

// One table of card texts and card settings: each refused card sends the providers its code, with
// the time and nothing else; a card that logs on, or one met while the settings cannot be read,
// sends no refusal.
TEST(CardPath, ARefusedCardTellsTheProvidersWhy) {
    using cardtest::kFixtureCard;
    const SecureBytes key = cardtest::fixtureKey();
    const std::string fixture(kFixtureCard);
    SecureBytes sealed;
    // substr(3) drops the "V2:" prefix to get the sealed bytes. Flipping the low bit of byte 20
    // keeps the text well-formed, and the table expects that card to be refused as otherSite, just
    // like a card sealed with another key.
    ASSERT_TRUE(StrictBase64::decode(fixture.substr(3), sealed));
    sealed[20] ^= 0x01;
    const std::string changed = "V2:" + std::string(StrictBase64::encode(sealed).view());
    // A well-formed V2 text of 27 bytes, which the table expects to be refused as unreadable.
    const std::string shortOfTag = "V2:" + std::string(StrictBase64::encode(SecureBytes(27, 0x41)).view());
    const SecureBytes otherKey(32, 0x22);
    constexpr auto json = CardText::LegacyForm::json;
    constexpr auto payload = CardText::LegacyForm::payload;

    struct Settings {
        const SecureBytes* key;
        bool acceptLegacy;
        bool readable;
    };
    // Each settings row gives a key (null: none set), whether legacy cards are accepted and
    // whether the settings can be read at all.
    const Settings siteKey{&key, true, true};
    const struct {
        const char* name;
        std::string text;
        CardText::LegacyForm form;
        Settings settings;
        std::optional<CardRefusal> refusal;  // none: no refusal is sent
    } cases[] = {
        {"V2 card", fixture, payload, siteKey, std::nullopt},
        {"legacy JSON line", std::string(kGood), json, siteKey, std::nullopt},
        {"legacy payload", std::string(cardtest::kLegacyCard), payload, siteKey, std::nullopt},
        {"V2 card, legacy cards off", fixture, json, {&key, false, true}, std::nullopt},
        {"V2 card of another site", fixture, payload, {&otherKey, true, true}, CardRefusal::otherSite},
        {"V2 card with a changed byte", changed, payload, siteKey, CardRefusal::otherSite},
        {"V2 card cut off mid-way", fixture.substr(0, fixture.size() - 3), payload, siteKey,
         CardRefusal::unreadable},
        {"V2 text shorter than nonce and tag", shortOfTag, payload, siteKey, CardRefusal::unreadable},
        {"V2 prefix alone", "V2:", payload, siteKey, CardRefusal::unreadable},
        {"V2 card, no key set", fixture, payload, {nullptr, true, true}, CardRefusal::noCardKey},
        {"V2 card cut off, no key set", fixture.substr(0, 20), payload, {nullptr, true, true},
         CardRefusal::noCardKey},
        {"legacy JSON line, legacy cards off", std::string(kGood), json, {&key, false, true},
         CardRefusal::legacyOff},
        {"legacy payload, legacy cards off", std::string(cardtest::kLegacyCard), payload,
         {&key, false, true}, CardRefusal::legacyOff},
        {"legacy payload of no whole DES block", "abc", payload, siteKey, CardRefusal::unreadable},
        {"legacy payload that is no credential JSON", "QUJDREVGR0g=", payload, siteKey, CardRefusal::unreadable},
        {"line that is no credential JSON", std::string(kBad), json, siteKey, CardRefusal::unreadable},
        {"legacy JSON line, settings unreadable", std::string(kGood), json, {&key, true, false},
         std::nullopt},
    };
    // The clock is pinned so that the refusal's timestamp can be compared exactly.
    const std::int64_t now = 17'000'000'000'000'000LL;
    const SystemClock::ScopedOverride clock([now] { return now; });
    // The rows fix the order of checks. With no key set, even a cut-off V2 text is refused as
    // noCardKey. A V2 card is taken whatever the legacy form and even with legacy cards off.
    // Unreadable settings send no refusal even for a legacy card.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardKeySettings settings;
        // A null key pointer becomes an empty key, which is the no-key-set case.
        settings.key = c.settings.key != nullptr ? *c.settings.key : SecureBytes();
        settings.acceptLegacyCards = c.settings.acceptLegacy;
        // The second argument passes whether the settings can be read.
        const CardKeySettingsOverride installed(std::move(settings), c.settings.readable);
        CredentialStore::reset();
        const SentMessages sent;

        take(c.text.c_str(), "COM2", c.form);

        const std::vector<MessageCardRefused> refusals = sent.of<MessageCardRefused>(kMessageCardRefusedId);
        // When no refusal is expected, the case only checks that none was sent; the credential
        // store is not examined.
        if (!c.refusal) {
            EXPECT_TRUE(refusals.empty()) << "reason " << refusals.front().reason;
            continue;
        }
        // A refused card must leave the store empty and send exactly one message. That message
        // carries the code, its own size, zeroed reserved fields and the pinned time.
        EXPECT_FALSE(CredentialStore::holdsCredentials());
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].reason, static_cast<std::uint16_t>(*c.refusal));
        EXPECT_EQ(refusals[0].size, sizeof(MessageCardRefused));
        EXPECT_EQ(refusals[0].reserved[0] | refusals[0].reserved[1], 0);
        EXPECT_EQ(refusals[0].timestamp, now);
    }
    CredentialStore::reset();
}

}  // namespace
