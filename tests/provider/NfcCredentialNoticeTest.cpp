/*
 * Tests the text a tile shows on its information line as service messages and logon results reach
 * it. TileNoticeTest advises a logon tile to its own sink, connects it and drains the first "Tap
 * your card", so each test sees only the changes its own steps cause. Messages go straight to the
 * tile on the test thread, while timed changes come from the tile's worker thread and are polled
 * for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "provider/LocalizedText.h"
#include "provider/SessionFacts.h"
#include "shared/MessageCardRefused.h"
#include "shared/MessageReaderState.h"
#include "shared/ErrorBudget.h"
#include "shared/SecureWipe.h"
#include "tests/provider/CredentialsMessage.h"
#include "tests/provider/FakeLogonUi.h"
#include "tests/provider/ProviderFixture.h"
#include "tests/support/TextCount.h"

namespace {

using namespace std::chrono_literals;

// Zeroed first so padding and every field not set here read zero; readersOpen is 1 when a reader
// is open and 0 otherwise.
MessageReaderState readerState(bool open) {
    MessageReaderState message;
    std::memset(&message, 0, sizeof(message));
    message.id = kMessageReaderStateId;
    message.size = sizeof(message);
    message.readersOpen = open ? 1 : 0;
    return message;
}

MessageCardRefused cardRefused(std::uint16_t reason, std::int64_t timestamp) {
    MessageCardRefused message;
    std::memset(&message, 0, sizeof(message));
    message.id = kMessageCardRefusedId;
    message.size = sizeof(message);
    message.reason = reason;
    message.timestamp = timestamp;
    return message;
}

// A refusal travels as its numeric value, which also lets a test send a value no CardRefusal
// names.
std::uint16_t code(CardRefusal reason) {
    return static_cast<std::uint16_t>(reason);
}

// A tile advised by LogonUI in the logon scenario, connected to the service, with a sink of its own.
class TileNoticeTest : public ProviderTest {
protected:
    void SetUp() override {
        // English is forced so texts compare as written; the sink is attached before connecting,
        // so the connection's "Tap your card" reaches it and can be drained, and the
        // re-enumeration count is reset afterwards so each test counts only its own.
        ProviderTest::SetUp();
        english.emplace(L"en-US");
        object->SetUsageScenario(CPUS_LOGON, 0);
        ASSERT_EQ(provider->Advise(&providerEvents, 7), S_OK);
        ASSERT_EQ(credential->Advise(&sink), S_OK);
        setConnected(true);
        ASSERT_EQ(infoChanges(), std::vector<std::wstring>{L"Tap your card"});
        providerEvents.calls = 0;
    }
    void TearDown() override {
        // Both sinks are let go before the base fixture tears the provider down, and the English
        // override outlives it.
        credential->UnAdvise();
        provider->UnAdvise();
        ProviderTest::TearDown();
        english.reset();
    }

    // The texts the sink was given for the information line since the last call; any other field
    // fails the test.
    std::vector<std::wstring> infoChanges() {
        std::vector<std::wstring> texts;
        for (const auto& change : sink.take()) {
            EXPECT_EQ(change.field, kInfoField) << "only the information line changes";
            texts.push_back(change.text);
        }
        EXPECT_EQ(sink.otherCalls, 0);
        return texts;
    }

    // Waits until the sink is given `text`; the changes up to it, with the thread that made the last.
    std::vector<std::wstring> waitForInfo(const std::wstring& text, std::chrono::milliseconds limit,
                                          DWORD* thread = nullptr) {
        std::vector<std::wstring> seen;
        // Polls every 20ms until the limit and stops at the first change equal to text, leaving
        // later ones in the sink; thread ends as the thread of the last change taken. If text
        // never comes, every change seen is returned, which then differs from what a caller
        // expects.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& change : sink.take()) {
                seen.push_back(change.text);
                if (thread != nullptr) {
                    *thread = change.thread;
                }
                if (change.text == text) {
                    return seen;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return seen;
    }

    // Hands the message straight to the tile on the test thread, without a pipe or relay.
    void send(const PipeMessage& message) { tile->onMessage(&message); }

    std::optional<ScopedLocaleOverride> english;
    FakeEvents providerEvents;
    FakeCredentialEvents sink;
};

TEST_F(TileNoticeTest, ShowsTheReaderStateAndWhyEachCardWasRefused) {
    // Each step expects exactly the texts listed, in order; an empty list means the line must not
    // change, as when a second "no reader" repeats the state or a reader returns while a refusal
    // is shown. A reason this version does not know, 0x7777, shows as an unreadable card, and
    // after reconnecting the tile shows the reader still missing, so the reader state outlives the
    // disconnect.
    const struct {
        const char* name;
        std::function<void()> step;
        std::vector<std::wstring> shown;
    } steps[] = {
        {"no reader", [&] { send(readerState(false)); }, {L"The card reader is not connected"}},
        {"still none", [&] { send(readerState(false)); }, {}},
        {"another site's card",
         [&] { send(cardRefused(code(CardRefusal::otherSite), testNow())); },
         {L"This card is not for this site"}},
        {"legacy card",
         [&] { send(cardRefused(code(CardRefusal::legacyOff), testNow())); },
         {L"Cards of this kind are turned off here: ask IT for a new card"}},
        {"unreadable card",
         [&] { send(cardRefused(code(CardRefusal::unreadable), testNow())); },
         {L"This card could not be read: tap it again"}},
        {"no card key",
         [&] { send(cardRefused(code(CardRefusal::noCardKey), testNow())); },
         {L"No card key is set on this PC: ask IT"}},
        {"a newer service's reason",
         [&] { send(cardRefused(0x7777, testNow())); },
         {L"This card could not be read: tap it again"}},
        {"a reader is back under the notice", [&] { send(readerState(true)); }, {}},
        {"a card ends the notice", [&] { receive("alice", "Secret-1"); }, {L"Tap your card"}},
        {"the reader goes again", [&] { send(readerState(false)); }, {L"The card reader is not connected"}},
        {"the service goes", [&] { setConnected(false); }, {L"Not available"}},
        {"the service is back", [&] { setConnected(true); }, {L"The card reader is not connected"}},
        {"the reader is back", [&] { send(readerState(true)); }, {L"Tap your card"}},
    };
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(infoChanges(), step.shown) << step.name;
        if (!step.shown.empty()) {
            EXPECT_EQ(fieldText(kInfoField), step.shown.back())
                << step.name << ": LogonUI reads the same text";
        }
    }
    EXPECT_EQ(sink.lastCredential(), credential) << "the tile names itself";
    // The three are the card's arrival, the disconnect and the reconnect; reader states and
    // refusals only change the text.
    EXPECT_EQ(providerEvents.calls, 3) << "only the card and the connection re-enumerate the tiles";
}

TEST_F(TileNoticeTest, ARefusalReachesOnlyATileThatWouldHaveTakenTheCard) {
    // Each case differs from the console logon that takes cards, {true, 1, 1, false} at age 0, in
    // one way: the scenario, one session fact or the refusal's age.
    const struct {
        const char* name;
        CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
        SessionFacts facts;
        std::int64_t age;
    } cases[] = {
        {"a credential prompt", CPUS_CREDUI, {true, 1, 1, false}, 0},
        {"a password change", CPUS_CHANGE_PASSWORD, {true, 1, 1, false}, 0},
        {"a remote session", CPUS_LOGON, {true, 1, 1, true}, 0},
        {"a session away from the console", CPUS_UNLOCK_WORKSTATION, {true, 2, 1, false}, 0},
        {"unknown session", CPUS_LOGON, {false, 0, 0, false}, 0},
        {"a refusal eight seconds old", CPUS_LOGON, {true, 1, 1, false}, 8 * kSecond},
    };
    for (const auto& where : cases) {
        object->SetUsageScenario(where.scenario, 0);
        const ScopedSessionFacts facts(where.facts);
        // The captured log is not checked here; what matters is that the line stays at "Tap your
        // card".
        consoleOutput([&] { send(cardRefused(code(CardRefusal::otherSite), testNow() - where.age)); });
        EXPECT_EQ(infoChanges(), std::vector<std::wstring>{}) << where.name;
        EXPECT_EQ(fieldText(kInfoField), L"Tap your card") << where.name;
    }
    // The same refusal where cards are taken is shown.
    object->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0);
    const ScopedSessionFacts console({true, 1, 1, false});
    // One tick under eight seconds is still shown, while exactly eight seconds above was dropped,
    // so a refusal counts only while strictly younger than eight seconds; the shown one is also
    // logged once.
    EXPECT_EQ(
        consoleOutput([&] { send(cardRefused(code(CardRefusal::otherSite), testNow() - 8 * kSecond + 1)); }),
        "[I] The service refused a card: another site's card or a damaged one\n");
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{L"This card is not for this site"});
}

TEST_F(TileNoticeTest, TheWorkerEndsANoticeEightSecondsAfterTheTap) {
    const std::int64_t tap = testNow();
    send(cardRefused(code(CardRefusal::legacyOff), tap));
    ASSERT_EQ(infoChanges().size(), 1u);
    // One tick short of eight seconds after the tap; the 800ms sleep gives the worker time to poll
    // and find nothing to end.
    setTestNow(tap + 8 * kSecond - 1);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{}) << "younger than eight seconds";

    // At exactly eight seconds the worker, not a call from the test, restores "Tap your card"; the
    // 1500ms bound shows it happens on its next poll.
    setTestNow(tap + 8 * kSecond);
    DWORD thread = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForInfo(L"Tap your card", 2000ms, &thread), std::vector<std::wstring>{L"Tap your card"});
    EXPECT_LE(std::chrono::steady_clock::now() - start, 1500ms) << "at the worker's next poll";
    EXPECT_NE(thread, GetCurrentThreadId()) << "the worker's own thread shows it";
    EXPECT_EQ(fieldText(kInfoField), L"Tap your card");
}

TEST_F(TileNoticeTest, CardsRefusedAgainAndAgainLogABoundedNumberOfLinesAndAreAllShown) {
    std::string log;
    for (int tap = 0; tap < 40; ++tap) {
        // The reasons alternate so no refusal repeats the one before; the last tap, 39, is odd, so
        // the line ends on the legacy-card text.
        const std::uint16_t reason = tap % 2 == 0 ? code(CardRefusal::otherSite) : code(CardRefusal::legacyOff);
        log += consoleOutput([&] { send(cardRefused(reason, testNow())); });
    }
    // Only ErrorBudget::kReportedErrors of the 40 refusals reach the log, while every one still
    // changes the line.
    EXPECT_EQ(countOf(log, "[I] The service refused a card: "), ErrorBudget::kReportedErrors) << log;
    EXPECT_EQ(infoChanges().size(), 40u) << "every tap is still shown";
    EXPECT_EQ(fieldText(kInfoField), L"Cards of this kind are turned off here: ask IT for a new card");
}

// Hands the held credentials to Windows, as LogonUI does before it reports the result.
void serialize(ICredentialProviderCredential* credential) {
    // Zero-initialized so a call that fills nothing leaves a null buffer; a filled buffer holds
    // the packed password, so it is wiped before CoTaskMemFree returns it.
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response{};
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION packed{};
    credential->GetSerialization(&response, &packed, nullptr, nullptr);
    if (packed.rgbSerialization != nullptr) {
        secureWipe(packed.rgbSerialization, packed.cbSerialization);
        CoTaskMemFree(packed.rgbSerialization);
    }
}

TEST_F(TileNoticeTest, AFailedLogonSaysWhoAndWhyThroughTheWorker) {
    // A user given as DOMAIN/name is shown as DOMAIN\name, one without a domain as .\name and a
    // user@domain name as it is; two statuses share the out-of-date password text, and a status
    // with no listed reason shows its code in hex.
    const struct {
        std::uint32_t status;
        const char* user;
        const wchar_t* line;
    } cases[] = {
        {0xC000006A, "CORP/alice", L"Could not log on CORP\\alice: the password on the card is out of date"},
        {0xC000006D, "CORP/alice", L"Could not log on CORP\\alice: the password on the card is out of date"},
        {0xC0000234, "CORP\\bob", L"Could not log on CORP\\bob: the account is locked"},
        {0xC0000072, "carol", L"Could not log on .\\carol: the account is disabled"},
        {0xC0000224, "dave@corp.example",
         L"Could not log on dave@corp.example: the password must be changed first"},
        {0xC00000FE, "CORP/alice", L"Could not log on CORP\\alice: ask IT (error 0xC00000FE)"},
    };
    for (const auto& logon : cases) {
        receive(logon.user, "Secret-1");
        serialize(credential);
        // Drains the "Tap your card" that the card's arrival showed, so only the failure's text is
        // awaited.
        infoChanges();
        consoleOutput([&] {
            EXPECT_EQ(credential->ReportResult(static_cast<NTSTATUS>(logon.status), 0, nullptr, nullptr),
                      S_OK);
        });
        DWORD thread = 0;
        EXPECT_EQ(waitForInfo(logon.line, 2000ms, &thread), std::vector<std::wstring>{logon.line})
            << logon.user;
        EXPECT_NE(thread, GetCurrentThreadId()) << "shown by the worker, not on LogonUI's thread";
        // A failure also drops the held credentials, so the same card is not offered again.
        EXPECT_FALSE(holdsCredentials()) << "the card is not tried again";
    }
    // A successful logon says nothing.
    receive("alice", "Secret-1");
    serialize(credential);
    credential->ReportResult(0, 0, nullptr, nullptr);
    // The 300ms sleep gives the worker a chance to show anything; the only change expected is the
    // card's own "Tap your card", left undrained before the report.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{L"Tap your card"})
        << "only the card's arrival ended the notice";
}

TEST_F(TileNoticeTest, IgnoresMessagesItDoesNotKnowOrThatAreCutShort) {
    // Every earlier version of the tile ends in the same branch for the reader and refusal ids:
    // an id it does not know changes nothing, logs nothing and wakes nobody.
    MessageCardRefused unknown = cardRefused(code(CardRefusal::otherSite), testNow());
    unknown.id = messageId("MessageFromANewerService");
    PipeMessage bare{messageId("MessageFromANewerService"), sizeof(PipeMessage)};
    EXPECT_EQ(consoleOutput([&] {
                  send(unknown);
                  send(bare);
              }),
              "");
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{});
    EXPECT_EQ(providerEvents.calls, 0);

    // A reader state or refusal shorter than its record is not one; a longer one, from a newer
    // service, is read for what this version knows of it.
    MessageReaderState shortState = readerState(false);
    // One byte past the header: the logged 5 bytes show the header is 4 bytes, and a refusal one
    // byte short is 15 of its 16.
    shortState.size = sizeof(PipeMessage) + 1;
    MessageCardRefused shortRefusal = cardRefused(code(CardRefusal::otherSite), testNow());
    shortRefusal.size = sizeof(MessageCardRefused) - 1;
    EXPECT_EQ(
        consoleOutput([&] {
            send(shortState);
            send(shortRefusal);
        }),
        "[E] Ignored a reader state message of 5 bytes\n[E] Ignored a card refused message of 15 bytes\n");
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{});

    // A reader state followed by eight extra bytes, its size covering them, stands for a newer,
    // longer record; the tile acts on the part it knows.
    struct {
        MessageReaderState state;
        std::uint8_t more[8];
    } longer{readerState(false), {}};
    longer.state.size = sizeof(longer);
    send(longer.state);
    EXPECT_EQ(infoChanges(), std::vector<std::wstring>{L"The card reader is not connected"});
}

}  // namespace
