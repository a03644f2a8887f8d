// Both readers take a card the same way, under the machine's card settings: the serial reader's
// line and the control-pipe reader's NFC message, each with what it logs, the event it raises and
// whether the card reached the store. The readers are the service's own, fed as their port and
// pipe feed them; the pipe's name is one that nobody hosts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/CredentialStore.h"
#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/PayloadCodec.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/BirchReceiver.h"
#include "shared/EventLog.h"
#include "shared/MessageCardRefused.h"
#include "shared/MessageReaderState.h"
#include "shared/SystemClock.h"
#include "tests/support/RecordedEvent.h"
#include "tests/support/SentMessages.h"
#include "tests/support/TextCount.h"

namespace {

using Event = RecordedEvent;

SecureBytes siteKey(std::uint8_t fill) {
    return SecureBytes(32, fill);
}

std::string legacyPayload(const std::string& json) {
    std::string payload;
    PayloadCodec::encryptPayload(json, payload);
    return payload;
}

std::string v2Card(const SecureBytes& key, const std::string& json) {
    std::string card;
    EXPECT_TRUE(CardFormatV2::encode(key, json, card));
    return card;
}

// A card as each reader gets it: the serial reader a line (a legacy card is its credential JSON),
// the control-pipe reader an NFC text (a legacy card is its payload).
struct Card {
    std::string line;
    std::string nfcText;
};

Card legacyCard(const std::string& json) {
    return {json, legacyPayload(json)};
}

Card sameText(const std::string& text) {
    return {text, text};
}

std::string nfcMessage(const std::string& text) {
    return R"({"message":[{"type":"nfc","datatype":"text","text":")" + text + R"("}]})";
}

// The service's readers, process-wide as in the service (a serial reader joins the port's list
// for good).
AndroidReceiver& serialReader() {
    static auto* reader = new AndroidReceiver(3);
    return *reader;
}

BirchReceiver& controlPipeReader() {
    static auto* reader = new BirchReceiver("\\\\.\\pipe\\VelmoraReaderCardsTest_" +
                                            std::to_string(GetCurrentProcessId()));
    return *reader;
}

class ReaderCards : public testing::Test {
public:
    void SetUp() override {
        CredentialStore::reset();
        EventLog::reportAcceptedCards(true);
        EventLog::setSinkForTests(
            [this](EventLog::Event id, EventLog::Level, const std::vector<std::string>& strings) {
                events.push_back({id, strings});
            });
    }
    void TearDown() override {
        EventLog::setSinkForTests({});
        EventLog::reportAcceptedCards(false);
        CredentialStore::reset();
    }

    // Taps `card` on one reader; gives what was logged meanwhile.
    std::string tapSerial(const Card& card) {
        testing::internal::CaptureStdout();
        serialReader().onData(DataBuffer(card.line + "\r\n"));
        return testing::internal::GetCapturedStdout();
    }
    std::string tapControlPipe(const Card& card) {
        testing::internal::CaptureStdout();
        controlPipeReader().onMessage(DataBuffer(nfcMessage(card.nfcText)));
        return testing::internal::GetCapturedStdout();
    }

    std::vector<Event> events;
};

// One table of cards and settings for every reader: each card logs on, or is refused with its
// one line, one refused-card event that gives the reader and the reason, and the reason's code
// sent to the providers.
TEST_F(ReaderCards, EveryReaderTakesOrRefusesEachCardAlike) {
    const std::string alice = R"({"u":"CORP/alice","p":"Tulip-7-Garden"})";
    const SecureBytes key = siteKey(0x11);
    struct Settings {
        bool keySet;
        bool acceptLegacy;
    };
    const struct {
        const char* name;
        Settings settings;
        Card card;
        const char* refusedLine;  // null: the card logs on
        const char* reason;
        CardRefusal code;
    } cases[] = {
        {"legacy card", {false, true}, legacyCard(alice), nullptr, nullptr, {}},
        {"legacy card, legacy cards off", {true, false}, legacyCard(alice), "Legacy card refused",
         EventLog::kLegacyCardsOff, CardRefusal::legacyOff},
        {"V2 card, legacy cards off", {true, false}, sameText(v2Card(key, alice)), nullptr, nullptr, {}},
        {"V2 card, no key set", {false, true}, sameText(v2Card(key, alice)),
         "Card key not set: V2 card ignored", EventLog::kNoCardKey, CardRefusal::noCardKey},
        {"V2 card of another site", {true, true}, sameText(v2Card(siteKey(0x22), alice)), "Invalid V2 card",
         EventLog::kOtherSiteKey, CardRefusal::otherSite},
        {"V2 card cut off", {true, true}, sameText(v2Card(key, alice).substr(0, 30)), "Invalid V2 card",
         EventLog::kOtherSiteKey, CardRefusal::unreadable},
        {"legacy card that is no credential JSON", {true, true}, legacyCard("not json"),
         "Failed to parse credential data", EventLog::kUndecodable, CardRefusal::unreadable},
    };
    const struct {
        const char* name;
        std::string (ReaderCards::*tap)(const Card&);
    } readers[] = {
        {"COM3", &ReaderCards::tapSerial},
        {BirchReceiver::kReaderName, &ReaderCards::tapControlPipe},
    };
    for (const auto& reader : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            CardKeySettings settings;
            settings.key = c.settings.keySet ? key : SecureBytes();
            settings.acceptLegacyCards = c.settings.acceptLegacy;
            const CardKeySettingsOverride installed(std::move(settings));
            events.clear();
            CredentialStore::reset();
            const SentMessages sent;

            const std::string log = (this->*reader.tap)(c.card);
            const auto refusals = sent.of<MessageCardRefused>(kMessageCardRefusedId);

            if (c.refusedLine == nullptr) {
                EXPECT_TRUE(CredentialStore::holdsCredentials());
                EXPECT_EQ(countOf(log, "[E] "), 0u) << log;
                EXPECT_EQ(events,
                          (std::vector<Event>{{EventLog::Event::cardAccepted, {reader.name, "CORP/alice"}}}));
                EXPECT_TRUE(refusals.empty());
            } else {
                EXPECT_FALSE(CredentialStore::holdsCredentials());
                EXPECT_EQ(countOf(log, "[E] "), 1u) << log;
                EXPECT_EQ(countOf(log, "[E] " + std::string(c.refusedLine) + "\n"), 1u) << log;
                EXPECT_EQ(events,
                          (std::vector<Event>{{EventLog::Event::cardRefused, {reader.name, c.reason}}}));
                ASSERT_EQ(refusals.size(), 1u);
                EXPECT_EQ(refusals[0].reason, static_cast<std::uint16_t>(c.code));
            }
        }
    }
}

// A display application (or whoever hosts its pipe) that keeps sending bad cards: sixteen lines
// and events, then one summary when the connection ends; good cards still log on, and ten minutes
// later the next bad card is logged again.
TEST_F(ReaderCards, FortyBadCardsOnTheControlPipeLogSixteenLinesAndOneSummary) {
    const std::string alice = R"({"u":"CORP/alice","p":"Tulip-7-Garden"})";
    CardKeySettings settings;
    settings.key = siteKey(0x11);
    const CardKeySettingsOverride installed(std::move(settings));
    const Card bad = sameText(v2Card(siteKey(0x22), alice));
    const Card good = sameText(v2Card(siteKey(0x11), alice));
    std::int64_t now = SystemClock::now();
    const SystemClock::ScopedOverride clock([&] { return now; });
    // A connection of its own: the earlier tests' refused cards counted in the last one.
    testing::internal::CaptureStdout();
    controlPipeReader().onState(false);
    testing::internal::GetCapturedStdout();

    std::string log;
    for (int card = 0; card < 40; ++card) {
        log += tapControlPipe(bad);
    }
    EXPECT_EQ(countOf(log, "[E] Invalid V2 card\n"), 16u) << log;
    EXPECT_EQ(countOf(log, "[E] "), 16u) << log;
    EXPECT_EQ(events.size(), 16u);
    EXPECT_EQ(countOf(log, "[I] Received NFC text\n"), 40u) << "every card was read";

    events.clear();
    log = tapControlPipe(good);
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "the card after the bad ones did not log on";
    EXPECT_EQ(events, (std::vector<Event>{
                          {EventLog::Event::cardAccepted, {BirchReceiver::kReaderName, "CORP/alice"}}}));

    now += ErrorBudget::kWindow;
    events.clear();
    log = tapControlPipe(bad);
    EXPECT_EQ(countOf(log, "[E] 40 errors of NFC texts that are no card within ten minutes, 24 of them "
                           "not logged\n"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, "[E] Invalid V2 card\n"), 1u) << log;
    EXPECT_EQ(events.size(), 1u) << "ten minutes later, the next refused card raises its event";

    testing::internal::CaptureStdout();
    controlPipeReader().onState(false);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, "[E] 41 errors of NFC texts that are no card in all, 24 of them not logged\n"), 1u)
        << log;
    EXPECT_EQ(countOf(log, "[E] "), 1u) << log;
}

// The control-pipe reader counts as a card reader of the machine while its connection to the
// display application lasts, and the providers hear of it when it starts and ends.
TEST_F(ReaderCards, TheControlPipeReaderIsOpenWhileItsConnectionLasts) {
    const SentMessages sent;
    testing::internal::CaptureStdout();
    controlPipeReader().onState(true);
    controlPipeReader().onState(false);
    testing::internal::GetCapturedStdout();
    std::vector<int> states;
    for (const MessageReaderState& message : sent.of<MessageReaderState>(kMessageReaderStateId)) {
        states.push_back(message.readersOpen);
    }
    EXPECT_EQ(states, (std::vector<int>{1, 0}));
}

}  // namespace
