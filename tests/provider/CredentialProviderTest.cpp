/*
 * Exercises the credential provider and its single NFC tile through the COM calls LogonUI makes,
 * plus the process-wide service link and the session checks that decide whether the tile takes
 * cards. Most tests use the ProviderTest fixture's provider, credential, tile and helpers to feed
 * pipe messages, count credentials and capture console output; the later tests create their own
 * providers. Pipe messages flow into the tile, which stores credentials and notifies the advised
 * sink, and LogonUI-side calls such as GetCredentialCount, GetStringValue and GetUserSid read that
 * state back. ServiceLink state outlives each provider, so tests give back every hold they take
 * and restore session facts through scoped overrides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "provider/LocalizedText.h"
#include "provider/ServiceLink.h"
#include "provider/SessionFacts.h"
#include "shared/DetachedThread.h"
#include "tests/provider/CredentialsMessage.h"
#include "tests/provider/FakeLogonUi.h"
#include "tests/provider/ProviderFixture.h"

namespace {

using CredentialProviderTest = ProviderTest;

// Only logon and unlock are accepted; change-password and credential-prompt use get E_NOTIMPL,
// while invalid, PLAP and out-of-range values such as 6 get E_INVALIDARG. The tile is told the
// scenario in every case, even when the provider refuses it.
TEST_F(CredentialProviderTest, AcceptsLogonAndUnlockAndTellsTheTileEveryScenario) {
    const struct {
        int scenario;
        HRESULT result;
    } cases[] = {
        {CPUS_INVALID, E_INVALIDARG},  {CPUS_LOGON, S_OK},   {CPUS_UNLOCK_WORKSTATION, S_OK},
        {CPUS_CHANGE_PASSWORD, E_NOTIMPL}, {CPUS_CREDUI, E_NOTIMPL}, {CPUS_PLAP, E_INVALIDARG},
        {6, E_INVALIDARG},
    };
    for (const auto& usage : cases) {
        const auto scenario = static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(usage.scenario);
        EXPECT_EQ(provider->SetUsageScenario(scenario, 0), usage.result) << usage.scenario;
        EXPECT_EQ(tile->usageScenario(), scenario) << usage.scenario;
    }
}

TEST_F(CredentialProviderTest, DescribesTheThreeFieldsOfTheTile) {
    DWORD count = 0;
    EXPECT_EQ(provider->GetFieldDescriptorCount(&count), S_OK);
    // Field IDs run 0 to 2 in the order logo, title, info, and the table below is indexed by that
    // ID.
    EXPECT_EQ(count, 3u);

    const struct {
        CREDENTIAL_PROVIDER_FIELD_TYPE type;
        const wchar_t* label;
        const GUID& fieldType;
    } fields[] = {
        {CPFT_TILE_IMAGE, L"logo", CPFG_CREDENTIAL_PROVIDER_LOGO},
        {CPFT_SMALL_TEXT, L"title", CPFG_CREDENTIAL_PROVIDER_LABEL},
        {CPFT_LARGE_TEXT, L"info", GUID_NULL},
    };
    for (DWORD id = 0; id < 3; ++id) {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
        ASSERT_EQ(provider->GetFieldDescriptorAt(id, &descriptor), S_OK) << id;
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->dwFieldID, id);
        EXPECT_EQ(descriptor->cpft, fields[id].type) << id;
        EXPECT_STREQ(descriptor->pszLabel, fields[id].label) << id;
        EXPECT_TRUE(IsEqualGUID(descriptor->guidFieldType, fields[id].fieldType)) << id;
        // The caller owns both CoTaskMem allocations; the label goes first because its pointer
        // lives inside the descriptor.
        CoTaskMemFree(descriptor->pszLabel);
        CoTaskMemFree(descriptor);
    }
    // 3 is the first ID past the fields and 0xFFFFFFFF the largest DWORD; both must be refused.
    for (const DWORD id : {3u, 0xFFFFFFFFu}) {
        // The out pointer starts as a non-null junk value so the test proves the provider writes
        // nullptr on failure instead of leaving it untouched.
        auto* descriptor = reinterpret_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(1);
        EXPECT_EQ(provider->GetFieldDescriptorAt(id, &descriptor), E_INVALIDARG) << id;
        EXPECT_EQ(descriptor, nullptr) << id;
    }
}

TEST_F(CredentialProviderTest, OffersItsOneTileAndNothingBeyond) {
    ICredentialProviderCredential* second = nullptr;
    // GetCredentialAt hands out the fixture's one credential with a new reference, which is
    // released right after.
    ASSERT_EQ(provider->GetCredentialAt(0, &second), S_OK);
    EXPECT_EQ(second, credential);
    second->Release();

    auto* beyond = reinterpret_cast<ICredentialProviderCredential*>(1);
    // Index 1 is already past the single tile, and the out pointer is nulled.
    EXPECT_EQ(provider->GetCredentialAt(1, &beyond), E_INVALIDARG);
    EXPECT_EQ(beyond, nullptr);

    // The provider is never freed, whatever its callers do with references.
    EXPECT_EQ(provider->AddRef(), 0u);
    EXPECT_EQ(provider->Release(), 0u);
    EXPECT_EQ(provider->Release(), 0u);
    EXPECT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
}

// Asking either interface for ICredentialProvider or IUnknown yields the provider's own pointer,
// so both interfaces are answered by one object; an unsupported interface gives E_NOINTERFACE and
// nulls the out pointer.
TEST_F(CredentialProviderTest, AnswersBothItsInterfacesFromOneObject) {
    ICredentialProviderSetUserArray* setUserArray = nullptr;
    ASSERT_EQ(provider->QueryInterface(IID_ICredentialProviderSetUserArray, reinterpret_cast<void**>(&setUserArray)),
              S_OK);
    IUnknown* viaSecond = nullptr;
    ASSERT_EQ(setUserArray->QueryInterface(IID_ICredentialProvider, reinterpret_cast<void**>(&viaSecond)), S_OK);
    EXPECT_EQ(viaSecond, provider);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(setUserArray->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, provider);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(provider->QueryInterface(IID_ICredentialProviderCredential, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(CredentialProviderTest, RefusesSerializationsFromLogonUi) {
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
    HRESULT result = S_OK;
    // Even a zeroed serialization is refused with an error line.
    EXPECT_EQ(consoleOutput([&] { result = provider->SetSerialization(&serialization); }),
              "[E] Fn CredentialProvider::SetSerialization (NOOP)\n");
    EXPECT_EQ(result, E_NOTIMPL);
}

// Change notifications go to the sink of the first Advise, carrying the context of the latest
// Advise; without a sink the change is still logged, followed by an error line.
TEST_F(CredentialProviderTest, ReportsChangesOnlyToTheFirstSinkWhileAdvised) {
    FakeEvents first;
    FakeEvents second;
    EXPECT_EQ(consoleOutput([&] { object->credentialsChanged(); }),
              "[I] Credentials changed\n[E] Credentials changed while not active\n");

    EXPECT_EQ(provider->Advise(&first, 7), S_OK);
    // Advise takes one reference on the sink; the second sink staying at 1 below shows the fakes
    // start at 1.
    EXPECT_EQ(first.references, 2);
    // A second Advise keeps the first sink but takes the new context.
    EXPECT_EQ(provider->Advise(&second, 9), S_OK);
    // The second sink is not kept, so it gets no reference.
    EXPECT_EQ(second.references, 1);
    EXPECT_EQ(consoleOutput([&] { object->credentialsChanged(); }), "[I] Credentials changed\n");
    EXPECT_EQ(first.calls, 1);
    // Context 9 comes from the second Advise: the context is replaced while the sink is not.
    EXPECT_EQ(first.lastContext, 9u);
    EXPECT_EQ(second.calls, 0);

    // The first UnAdvise gives back the sink's reference; the second has nothing to release and
    // still succeeds.
    EXPECT_EQ(provider->UnAdvise(), S_OK);
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(provider->UnAdvise(), S_OK);
    EXPECT_EQ(consoleOutput([&] { object->credentialsChanged(); }),
              "[I] Credentials changed\n[E] Credentials changed while not active\n");
    EXPECT_EQ(first.calls, 1);
}

// Connecting, receiving credentials and disconnecting each count as one change, giving three
// calls.
TEST_F(CredentialProviderTest, TheTileNotifiesTheProviderOfEveryMessageItTakes) {
    FakeEvents events;
    ASSERT_EQ(provider->Advise(&events, 3), S_OK);
    setConnected(true);
    receive("alice", "Secret-1");
    setConnected(false);
    EXPECT_EQ(events.calls, 3);

    // Neither another message nor one of the wrong size is a change.
    const PipeMessage other{messageId("MessageSomethingElse"), 4};
    // A message with another ID is ignored silently.
    tile->onMessage(&other);
    MessageCredentials truncated = credentialsMessage("mallory", "x", testNow());
    // 2000 bytes is not the credentials message size, so the tile logs and drops it without
    // touching what it holds.
    truncated.size = 2000;
    EXPECT_EQ(consoleOutput([&] { tile->onMessage(&truncated); }), "[E] Ignored credentials message of 2000 bytes\n");
    EXPECT_EQ(events.calls, 3);
    // The disconnect above did not clear them either.
    EXPECT_TRUE(holdsCredentials()) << "the earlier credentials stay";
    provider->UnAdvise();
}

// With nothing held, the single tile is still offered but with no default and no auto logon, and
// nothing is logged; a complete credential makes tile 0 the default with auto logon and logs that
// choice.
TEST_F(CredentialProviderTest, CountsOneTileWithAutoLogonWhileItHoldsCredentials) {
    EXPECT_EQ(consoleOutput([&] {
                  const CredentialCount idle = credentialCount();
                  EXPECT_EQ(idle.result, S_OK);
                  EXPECT_EQ(idle.count, 1u);
                  EXPECT_EQ(idle.defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
                  EXPECT_EQ(idle.autoLogon, FALSE);
              }),
              "");

    receive("CORP/alice", "Secret-1");
    EXPECT_EQ(consoleOutput([&] {
                  const CredentialCount held = credentialCount();
                  EXPECT_EQ(held.count, 1u);
                  EXPECT_EQ(held.defaultIndex, 0u);
                  EXPECT_EQ(held.autoLogon, TRUE);
              }),
              "[I] Automatically logging into provider 0\n");

    // A user text without a user name after the domain is no credential.
    receive("CORP/", "Secret-1");
    // "CORP/" splits into domain CORP and an empty user name, so auto logon stays off.
    EXPECT_EQ(credentialCount().autoLogon, FALSE);
    // An empty user text splits into domain "." and an empty user name, and again no default is
    // named.
    receive("", "Secret-1");
    EXPECT_EQ(credentialCount().defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
}

// Titles, info text and the SID come from the array given to SetUserArray, fetched on the first
// GetCredentialCount and afterwards only after a change such as a connection switch.
TEST_F(CredentialProviderTest, RefreshesUserAndTextsOnTheFirstCountAndAfterEachChange) {
    ScopedLocaleOverride english(L"en-US");
    FakeUser user(L"S-1-5-21-1-2-3-1001");
    FakeUserArray users(2, &user);
    ASSERT_EQ(userArrays->SetUserArray(&users), S_OK);
    // SetUserArray keeps its own reference to the array, raising the fake's count from 1 to 2.
    EXPECT_EQ(users.references, 2);

    EXPECT_EQ(fieldText(kTitleField), L"") << "no texts before the first count";
    credentialCount();
    EXPECT_EQ(users.getAtCalls, 1);
    EXPECT_EQ(user.references, 1) << "the user is released after use";
    // The logo field has no text; title and info come from the refresh, in US English because of
    // the locale override.
    EXPECT_EQ(fieldText(kLogoField), L"");
    EXPECT_EQ(fieldText(kTitleField), L"Velmora NFC");
    EXPECT_EQ(fieldText(kInfoField), L"Not available");
    ICredentialProviderCredential2* credential2 = nullptr;
    ASSERT_EQ(credential->QueryInterface(IID_ICredentialProviderCredential2, reinterpret_cast<void**>(&credential2)),
              S_OK);
    LPWSTR sid = reinterpret_cast<LPWSTR>(1);
    // With a user present the call succeeds yet hands back a null SID; the pointer preset to 1
    // shows it was written.
    EXPECT_EQ(credential2->GetUserSid(&sid), S_OK);
    EXPECT_EQ(sid, nullptr);
    credential2->Release();

    credentialCount();
    // A second count with no change in between does not call GetAt again.
    EXPECT_EQ(users.getAtCalls, 1) << "no change, no refresh";

    setConnected(true);
    // The connection change marks the tile for refresh, so this count refetches the user and
    // switches the info text.
    credentialCount();
    EXPECT_EQ(users.getAtCalls, 2);
    EXPECT_EQ(fieldText(kInfoField), L"Tap your card");

    setConnected(false);
    credentialCount();
    EXPECT_EQ(fieldText(kInfoField), L"Not available");

    // A new array replaces the old one, whose reference goes back.
    FakeUserArray empty(0, &user);
    ASSERT_EQ(userArrays->SetUserArray(&empty), S_OK);
    EXPECT_EQ(users.references, 1);
    EXPECT_EQ(empty.references, 2);
    // A null array releases the one held before.
    ASSERT_EQ(userArrays->SetUserArray(nullptr), S_OK);
    EXPECT_EQ(empty.references, 1);
}

// With no user, whether the array is empty or GetAt yields none, the count still succeeds but
// title and info stay empty and GetUserSid fails with E_UNEXPECTED and an error line.
TEST_F(CredentialProviderTest, LeavesTextsAndSidAloneWhenThereIsNoUser) {
    ScopedLocaleOverride english(L"en-US");
    FakeUser user(L"S-1-5-21-1-2-3-1001");
    FakeUserArray empty(0, &user);
    FakeUserArray failing(1, nullptr);
    for (FakeUserArray* users : {&empty, &failing}) {
        ASSERT_EQ(userArrays->SetUserArray(users), S_OK);
        // credentialsChanged forces the refresh so each array is actually consulted.
        object->credentialsChanged();
        EXPECT_EQ(credentialCount().result, S_OK);
        EXPECT_EQ(fieldText(kTitleField), L"");
        EXPECT_EQ(fieldText(kInfoField), L"");
    }
    // The failing array is asked exactly once, by its one refresh.
    EXPECT_EQ(failing.getAtCalls, 1);
    ICredentialProviderCredential2* credential2 = nullptr;
    ASSERT_EQ(credential->QueryInterface(IID_ICredentialProviderCredential2, reinterpret_cast<void**>(&credential2)),
              S_OK);
    LPWSTR sid = reinterpret_cast<LPWSTR>(1);
    HRESULT result = S_OK;
    EXPECT_EQ(consoleOutput([&] { result = credential2->GetUserSid(&sid); }), "[E] Missing user info\n");
    EXPECT_EQ(result, E_UNEXPECTED);
    EXPECT_EQ(sid, nullptr);

    // A user without a SID still gets its texts.
    FakeUser nameless(nullptr);
    FakeUserArray one(1, &nameless);
    ASSERT_EQ(userArrays->SetUserArray(&one), S_OK);
    object->credentialsChanged();
    // The missing SID is logged, yet the title is still filled while GetUserSid keeps failing.
    EXPECT_EQ(consoleOutput([&] { credentialCount(); }),
              "[E] Failed to get user SID\n");
    EXPECT_EQ(fieldText(kTitleField), L"Velmora NFC");
    EXPECT_EQ(credential2->GetUserSid(&sid), E_UNEXPECTED);
    credential2->Release();
    userArrays->SetUserArray(nullptr);
}

// The link's connection state is process-wide, so a provider created after the connected message
// already shows a tile that takes cards; the link logs its own state changes and ignores
// credentials messages, which belong to the tile.
TEST(ServiceLinkState, ATileMadeAfterTheLinkCameUpShowsItConnected) {
    ScopedLocaleOverride english(L"en-US");
    const PipeMessage connected = stateMessage("MessagePipeConnected");
    const PipeMessage disconnected = stateMessage("MessagePipeDisconnected");
    EXPECT_EQ(consoleOutput([&] { ServiceLink::onMessage(&connected); }), "[I] Service connected\n");
    EXPECT_TRUE(ServiceLink::isConnected());

    ICredentialProvider* provider = nullptr;
    ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
    FakeUser user(L"S-1-5-21-1-2-3-1001");
    FakeUserArray users(1, &user);
    ICredentialProviderSetUserArray* userArrays = nullptr;
    ASSERT_EQ(provider->QueryInterface(IID_ICredentialProviderSetUserArray, reinterpret_cast<void**>(&userArrays)),
              S_OK);
    userArrays->SetUserArray(&users);
    DWORD count = 0;
    DWORD defaultIndex = 0;
    BOOL autoLogon = FALSE;
    // The count runs the refresh that fills the info text.
    provider->GetCredentialCount(&count, &defaultIndex, &autoLogon);
    ICredentialProviderCredential* credential = nullptr;
    ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(credential->GetStringValue(kInfoField, &text), S_OK);
    EXPECT_STREQ(text, L"Tap your card");
    CoTaskMemFree(text);
    credential->Release();
    userArrays->SetUserArray(nullptr);

    EXPECT_EQ(consoleOutput([&] { ServiceLink::onMessage(&disconnected); }), "[I] Service disconnected\n");
    EXPECT_FALSE(ServiceLink::isConnected());
    const PipeMessage other{messageId("MessageCredentials"), 2064};
    EXPECT_EQ(consoleOutput([&] { ServiceLink::onMessage(&other); }), "");
}

// When DetachedThread refuses to start the tile's worker, create fails with E_OUTOFMEMORY, nulls
// the out pointer and logs exactly one line with the reason; once the refusal's scope ends,
// creation works again.
TEST(ProviderCreation, AProviderWhoseTileWorkerCannotStartIsNotCreated) {
    void* object = reinterpret_cast<void*>(1);
    HRESULT result = S_OK;
    const std::string log = consoleOutput([&] {
        const DetachedThread::ScopedRefusal noThreads;
        result = CredentialProvider::create(IID_ICredentialProvider, &object);
    });
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    // rfind at position 0 checks only the prefix; the reason after it is not fixed.
    EXPECT_EQ(log.rfind("[E] Failed to start the tile's worker: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    ICredentialProvider* provider = nullptr;
    EXPECT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK)
        << "a later creation works";
}

// A provider advised by LogonUI with one user, and its tile; let go again as LogonUI does, tile
// first. `tile` stays null when a step failed (with its test failure).
struct AdvisedTile {
    // Steps follow LogonUI's order: Advise, attach a one-user array, fetch tile 0; a failed step
    // leaves its pointer null so the destructor skips it.
    explicit AdvisedTile(ICredentialProvider* provider) : provider_(provider) {
        EXPECT_EQ(provider_->Advise(&events, 1), S_OK);
        void** userArrays = reinterpret_cast<void**>(&userArrays_);
        EXPECT_EQ(provider_->QueryInterface(IID_ICredentialProviderSetUserArray, userArrays), S_OK);
        if (userArrays_ != nullptr) {
            userArrays_->SetUserArray(&users_);
        }
        EXPECT_EQ(provider_->GetCredentialAt(0, &credential), S_OK);
        if (credential != nullptr) {
            // The interface pointer is converted through CredentialInterface to reach the
            // NfcCredential behind it.
            tile = static_cast<NfcCredential*>(static_cast<CredentialInterface*>(credential));
        }
    }
    // Lets go in reverse: the tile's reference, then the user array, then UnAdvise.
    ~AdvisedTile() {
        if (credential != nullptr) {
            credential->Release();
        }
        if (userArrays_ != nullptr) {
            userArrays_->SetUserArray(nullptr);
        }
        provider_->UnAdvise();
    }
    AdvisedTile(const AdvisedTile&) = delete;
    AdvisedTile& operator=(const AdvisedTile&) = delete;

    FakeEvents events;
    ICredentialProviderCredential* credential = nullptr;
    NfcCredential* tile = nullptr;

private:
    ICredentialProvider* provider_;
    FakeUser user_{L"S-1-5-21-1-2-3-1001"};
    // users_ points at user_, so user_ must stay declared before it to be constructed first.
    FakeUserArray users_{1, &user_};
    ICredentialProviderSetUserArray* userArrays_ = nullptr;
};

// A LogonUI away from the display (a Remote Desktop logon screen, another local session) must
// never be handed a card tapped at the display.
TEST(ProviderSession, ATileOutsideTheConsoleSessionTakesNoCardsAndSaysWhyOnce) {
    // Going by the case names, the second and third SessionFacts values are the tile's session and
    // the console session and the last marks a remote session; the remote case also has mismatched
    // sessions, and only the remote reason is logged.
    ScopedLocaleOverride english(L"en-US");
    const struct {
        const char* name;
        SessionFacts facts;
        const char* line;
    } cases[] = {
        {"remote", {true, 2, 1, true}, "[E] This tile takes no cards: it runs in a remote session\n"},
        {"other session", {true, 3, 1, false}, "[E] This tile takes no cards: it does not run in the console session\n"},
        {"console", {true, 1, 1, false}, ""},
    };
    for (const auto& session : cases) {
        const ScopedSessionFacts facts(session.facts);
        ICredentialProvider* provider = nullptr;
        const std::string log = consoleOutput([&] {
            ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
        });
        ASSERT_NE(provider, nullptr) << session.name;
        EXPECT_EQ(log, session.line) << session.name;
        // A case accepts cards exactly when creation logged nothing.
        const bool accepts = session.line[0] == '\0';

        AdvisedTile advised(provider);
        ASSERT_NE(advised.tile, nullptr) << session.name;
        NfcCredential* tile = advised.tile;
        ICredentialProviderCredential* credential = advised.credential;
        const FakeEvents& events = advised.events;

        const PipeMessage connected = stateMessage("MessagePipeConnected");
        tile->onMessage(&connected);
        const MessageCredentials card = credentialsMessage("alice", "Secret-1", testNow());
        const std::string received = consoleOutput([&] { tile->onMessage(&card); });
        EXPECT_EQ(received.find("Received credentials") != std::string::npos, accepts) << session.name;
        DWORD count = 0;
        DWORD defaultIndex = 0;
        BOOL autoLogon = FALSE;
        ASSERT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
        EXPECT_EQ(autoLogon, accepts ? TRUE : FALSE) << session.name;
        // The connected message is one change; an accepted card is a second, a refused one none.
        EXPECT_EQ(events.calls, accepts ? 2 : 1) << session.name << ": the card is no change";
        LPWSTR text = nullptr;
        ASSERT_EQ(credential->GetStringValue(kInfoField, &text), S_OK);
        // A tile that refuses cards shows "Not available" even while the link is connected.
        EXPECT_STREQ(text, accepts ? L"Tap your card" : L"Not available") << session.name;
        CoTaskMemFree(text);

        // Clears any stored card before the tile is let go.
        tile->dropCredentials();
    }
}

// The provider holds the service link, so the process connects to the service, only while its
// tile can take cards: advised by LogonUI in the logon or unlock scenario. A credential prompt's
// provider (which refuses its scenario) never does, and so never takes a tap meant for the logon
// screen.
TEST(ProviderLink, HeldOnlyWhileAdvisedForLogonOrUnlock) {
    const auto create = [] {
        ICredentialProvider* provider = nullptr;
        EXPECT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
        return provider;
    };
    // The checks below start from a free link, so no earlier test may leave it held.
    ASSERT_FALSE(ServiceLink::isHeld());
    const struct {
        const char* name;
        int scenario;
        bool held;
    } cases[] = {
        {"logon", CPUS_LOGON, true},
        {"unlock", CPUS_UNLOCK_WORKSTATION, true},
        {"credential prompt", CPUS_CREDUI, false},
        {"change password", CPUS_CHANGE_PASSWORD, false},
        {"no scenario given", -1, false},
    };
    for (const auto& usage : cases) {
        ICredentialProvider* provider = create();
        ASSERT_NE(provider, nullptr) << usage.name;
        // -1 skips SetUsageScenario, so Advise happens with no scenario ever set.
        if (usage.scenario >= 0) {
            provider->SetUsageScenario(static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(usage.scenario), 0);
        }
        // Setting a scenario takes no hold; only Advise does.
        EXPECT_FALSE(ServiceLink::isHeld()) << usage.name << ": held before Advise";
        FakeEvents events;
        ASSERT_EQ(provider->Advise(&events, 1), S_OK);
        EXPECT_EQ(ServiceLink::isHeld(), usage.held) << usage.name;
        ASSERT_EQ(provider->UnAdvise(), S_OK);
        // UnAdvise gives the hold back in every scenario.
        EXPECT_FALSE(ServiceLink::isHeld()) << usage.name << ": held after UnAdvise";
    }

    // Two logon screens' providers: the link stays while either holds it, and an advised provider
    // whose scenario turns into one without cards lets go.
    ICredentialProvider* logon = create();
    ICredentialProvider* unlock = create();
    FakeEvents logonEvents;
    FakeEvents unlockEvents;
    logon->SetUsageScenario(CPUS_LOGON, 0);
    unlock->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0);
    logon->Advise(&logonEvents, 1);
    unlock->Advise(&unlockEvents, 2);
    logon->Advise(&logonEvents, 3);  // a second Advise takes no second hold
    logon->UnAdvise();
    EXPECT_TRUE(ServiceLink::isHeld()) << "the unlock provider still holds it";
    // Switching an advised provider to a scenario without cards drops its hold at once, and
    // switching back retakes it.
    unlock->SetUsageScenario(CPUS_CREDUI, 0);
    EXPECT_FALSE(ServiceLink::isHeld());
    unlock->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0);
    EXPECT_TRUE(ServiceLink::isHeld());
    unlock->UnAdvise();
    // A second UnAdvise finds no hold to give back, so the link ends free.
    unlock->UnAdvise();
    EXPECT_FALSE(ServiceLink::isHeld());
}

// The tile asks the session's facts at every card and every refresh, not only when it is made: a
// tile made while the console was between sessions would otherwise refuse cards for its whole
// life, and one whose session left the console would still take them.
TEST(ProviderSession, TheTileAsksTheSessionForEveryCard) {
    // Stands for the console having no session, so no tile session can match it.
    constexpr std::uint32_t kNoConsole = 0xFFFFFFFF;
    ScopedLocaleOverride english(L"en-US");
    // optional lets the test swap the session override mid-test; each reset ends the old override
    // before the next one is put in place.
    std::optional<ScopedSessionFacts> facts;
    facts.emplace(SessionFacts{true, 1, kNoConsole, false});
    ICredentialProvider* provider = nullptr;
    EXPECT_EQ(consoleOutput([&] {
                  ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)),
                            S_OK);
              }),
              "[E] This tile takes no cards: it does not run in the console session\n");
    ASSERT_NE(provider, nullptr);
    AdvisedTile advised(provider);
    ASSERT_NE(advised.tile, nullptr);
    NfcCredential* tile = advised.tile;
    ICredentialProviderCredential* credential = advised.credential;
    const FakeEvents& events = advised.events;
    const auto autoLogon = [&] {
        DWORD count = 0;
        DWORD defaultIndex = 0;
        BOOL automatic = FALSE;
        EXPECT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &automatic), S_OK);
        return automatic;
    };
    const auto info = [&] {
        LPWSTR text = nullptr;
        EXPECT_EQ(credential->GetStringValue(kInfoField, &text), S_OK);
        // A null text is shown as "<null>" instead of being compared.
        std::wstring value = text == nullptr ? L"<null>" : text;
        CoTaskMemFree(text);
        return value;
    };
    const PipeMessage connected = stateMessage("MessagePipeConnected");
    tile->onMessage(&connected);
    // The count runs the refresh that asks the session facts.
    autoLogon();
    EXPECT_TRUE(info() == L"Not available") << "while the console is between sessions";

    // The console settles on the tile's session: the next card is taken.
    facts.reset();
    facts.emplace(SessionFacts{true, 1, 1, false});
    const MessageCredentials alice = credentialsMessage("alice", "Secret-1", testNow());
    // The same tile now takes a card, because the facts are asked again for each card and not only
    // at creation.
    EXPECT_NE(consoleOutput([&] { tile->onMessage(&alice); }).find("Received credentials"), std::string::npos);
    EXPECT_EQ(autoLogon(), TRUE);
    EXPECT_TRUE(info() == L"Tap your card");
    // Drops alice's card so the refusal below is judged on its own.
    tile->dropCredentials();

    // The console moves to another session: a card that still arrives is refused, with the reason.
    facts.reset();
    facts.emplace(SessionFacts{true, 1, 2, false});
    const MessageCredentials bob = credentialsMessage("bob", "Secret-2", testNow());
    EXPECT_EQ(consoleOutput([&] { tile->onMessage(&bob); }),
              "[E] This tile takes no cards: it does not run in the console session\n");
    EXPECT_EQ(autoLogon(), FALSE);
    EXPECT_EQ(events.calls, 2) << "the connection and alice's card; bob's card is no change";
}

}  // namespace
