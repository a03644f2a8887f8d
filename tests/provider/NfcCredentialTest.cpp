/*
 * Exercises the NFC tile through the fixture's credential, tile, object and provider: its COM
 * identity, its three fields and their texts, the logo, the operations it refuses, and how a
 * received card's user and password become Windows strings. Cards arrive through receive(). Each
 * test then drives the tile as LogonUI would, through SetSelected, GetSerialization and
 * ReportResult, and checks the outcome with holdsCredentials and credentialCount. Serialization
 * tests read the returned buffer at fixed offsets of the 64-byte packed header. Lifetime tests
 * move the test clock with setTestNow and poll until the held card is dropped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "provider/NegotiatePackage.h"
#include "provider/ProviderClassId.h"
#include "shared/EventLog.h"
#include "shared/SecureWipe.h"
#include "tests/provider/CredentialsMessage.h"
#include "tests/provider/FakeLogonUi.h"
#include "tests/provider/ProviderFixture.h"

namespace {

using NfcCredentialTest = ProviderTest;

TEST_F(NfcCredentialTest, AnswersItsThreeInterfacesFromOneObject) {
    // atStart says whether the returned pointer equals credential itself. The field-options
    // interface comes back at a different address of the same object, so for it only the IUnknown
    // identity below matches.
    const struct {
        const char* name;
        const IID& interfaceId;
        HRESULT result;
        bool atStart;
    } cases[] = {
        {"ICredentialProviderCredential", IID_ICredentialProviderCredential, S_OK, true},
        {"ICredentialProviderCredential2", IID_ICredentialProviderCredential2, S_OK, true},
        {"IUnknown", IID_IUnknown, S_OK, true},
        {"ICredentialProviderCredentialWithFieldOptions", IID_ICredentialProviderCredentialWithFieldOptions, S_OK,
         false},
        {"ICredentialProvider", IID_ICredentialProvider, E_NOINTERFACE, false},
    };
    for (const auto& request : cases) {
        // The out pointer starts as a non-null sentinel, so the E_NOINTERFACE case proves
        // QueryInterface clears it rather than leaving it as it was.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(credential->QueryInterface(request.interfaceId, &object), request.result) << request.name;
        if (request.result != S_OK) {
            EXPECT_EQ(object, nullptr) << request.name;
            continue;
        }
        // Compares raw addresses: for the interfaces laid out at the start of the object the
        // pointer is credential itself, and for the others it is not.
        EXPECT_EQ(object == credential, request.atStart) << request.name;
        auto* unknown = static_cast<IUnknown*>(object);
        // Every interface reaches the same object and the same count.
        IUnknown* identity = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, credential) << request.name;
        identity->Release();
        // Release returns the new count. The QueryInterface in the loop took one reference, so
        // getting 2 back shows that no reference leaked.
        EXPECT_EQ(unknown->Release(), 2u) << request.name << ": the provider's and the fixture's remain";
    }
}

TEST_F(NfcCredentialTest, ShowsEveryFieldInBothTileStates) {
    for (DWORD id = 0; id < 3; ++id) {
        // -1 is outside both enums, so a call that returned without writing would fail these
        // checks.
        auto state = static_cast<CREDENTIAL_PROVIDER_FIELD_STATE>(-1);
        auto interactive = static_cast<CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE>(-1);
        EXPECT_EQ(credential->GetFieldState(id, &state, &interactive), S_OK) << id;
        EXPECT_EQ(state, CPFS_DISPLAY_IN_BOTH) << id;
        EXPECT_EQ(interactive, CPFIS_NONE) << id;
    }
    auto state = static_cast<CREDENTIAL_PROVIDER_FIELD_STATE>(-1);
    auto interactive = static_cast<CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE>(-1);
    // The loop covers ids 0 to 2; 3 is the first id past them and must fail without touching
    // either out value.
    EXPECT_EQ(credential->GetFieldState(3, &state, &interactive), E_INVALIDARG);
    EXPECT_EQ(state, static_cast<CREDENTIAL_PROVIDER_FIELD_STATE>(-1)) << "nothing written";

    ICredentialProviderCredentialWithFieldOptions* options = nullptr;
    ASSERT_EQ(credential->QueryInterface(IID_ICredentialProviderCredentialWithFieldOptions,
                                         reinterpret_cast<void**>(&options)),
              S_OK);
    // Field options must agree with GetFieldState on the valid range: ids below 3 give CPCFO_NONE,
    // and id 3 fails and leaves the sentinel in place.
    for (DWORD id = 0; id < 4; ++id) {
        auto option = static_cast<CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS>(-1);
        EXPECT_EQ(options->GetFieldOptions(id, &option), id < 3 ? S_OK : E_INVALIDARG) << id;
        EXPECT_EQ(option, id < 3 ? CPCFO_NONE : static_cast<CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS>(-1)) << id;
    }
    options->Release();
}

TEST_F(NfcCredentialTest, GivesFieldTextsAndRejectsUnknownFields) {
    EXPECT_EQ(fieldText(kLogoField), L"");
    EXPECT_EQ(fieldText(kTitleField), L"") << "empty until the first refresh";
    EXPECT_EQ(fieldText(kInfoField), L"");
    // The sentinel shows that even a rejected id clears the out string to null.
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(credential->GetStringValue(3, &text), E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
}

TEST_F(NfcCredentialTest, DrawsTheLogoForAnyField) {
    for (DWORD id = 0; id < 3; ++id) {
        HBITMAP bitmap = nullptr;
        // Every field id returns the logo. The caller owns each returned bitmap, so each one is
        // deleted before the next call.
        ASSERT_EQ(credential->GetBitmapValue(id, &bitmap), S_OK) << id;
        BITMAP info{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
        EXPECT_EQ(info.bmWidth, 400);
        EXPECT_EQ(info.bmHeight, 401);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap = nullptr;
    EXPECT_EQ(credential->GetBitmapValue(3, &bitmap), E_INVALIDARG);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(NfcCredentialTest, DecodesTheLogoOncePerProcess) {
    // LogonUI asks for the bitmap many times on its own thread: each time it is built from the
    // pixels decoded the first time.
    const LogoPixels* pixels = tile->logo();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->width, 400);
    // Pointer equality, and not only equal contents, is what shows the pixels were not decoded a
    // second time.
    EXPECT_EQ(tile->logo(), pixels);
}

TEST_F(NfcCredentialTest, RefusesTheOperationsItDoesNotOffer) {
    // The 7s are sentinels: after every refused call they must still hold 7, which shows that no
    // out parameter was written.
    BOOL flag = 7;
    DWORD number = 7;
    LPWSTR text = reinterpret_cast<LPWSTR>(7);
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"GetCheckboxValue", [&] { return credential->GetCheckboxValue(0, &flag, &text); }},
        {"GetSubmitButtonValue", [&] { return credential->GetSubmitButtonValue(0, &number); }},
        {"GetComboBoxValueCount", [&] { return credential->GetComboBoxValueCount(0, &number, &number); }},
        {"GetComboBoxValueAt", [&] { return credential->GetComboBoxValueAt(0, 0, &text); }},
        {"SetStringValue", [&] { return credential->SetStringValue(0, L"x"); }},
        {"SetCheckboxValue", [&] { return credential->SetCheckboxValue(0, TRUE); }},
        {"SetComboBoxSelectedValue", [&] { return credential->SetComboBoxSelectedValue(0, 0); }},
        {"CommandLinkClicked", [&] { return credential->CommandLinkClicked(0); }},
    };
    for (const auto& operation : cases) {
        HRESULT result = S_OK;
        // Besides E_NOTIMPL, each refused call must print exactly one error line naming the
        // method, with the fixed NOOP suffix.
        EXPECT_EQ(consoleOutput([&] { result = operation.call(); }),
                  std::string("[E] Fn CredentialInterface::") + operation.name + " (NOOP)\n");
        EXPECT_EQ(result, E_NOTIMPL) << operation.name;
    }
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(text, reinterpret_cast<LPWSTR>(7));
    // Advise with a null sink, UnAdvise and SetDeselected succeed instead of being refused.
    EXPECT_EQ(credential->Advise(nullptr), S_OK);
    EXPECT_EQ(credential->UnAdvise(), S_OK);
    EXPECT_EQ(credential->SetDeselected(), S_OK);
}

TEST_F(NfcCredentialTest, ConvertsTheHeldCredentialsForWindows) {
    // The user is split at its first slash: the text before it is the domain and the rest is the
    // user name, so "a/b/c" gives domain "a" and user "b/c". With no slash the domain is ".". "x/"
    // leaves an empty user name, so getCredentials reports false but still fills all three
    // strings. UTF-8 input such as the two-byte sequences here comes back as the matching UTF-16
    // characters.
    const struct {
        const char* user;
        const char* password;
        const wchar_t* domain;
        const wchar_t* userName;
        const wchar_t* widePassword;
        bool held;
    } cases[] = {
        {"alice", "Secret-1", L".", L"alice", L"Secret-1", true},
        {"CORP/alice", "Secret-1", L"CORP", L"alice", L"Secret-1", true},
        {"/alice", "pw", L"", L"alice", L"pw", true},
        {"a/b/c", "pw", L"a", L"b/c", L"pw", true},
        {"x/", "pw", L"x", L"", L"pw", false},
        {"Jos\xC3\xA9", "p\xC3\xA4ss", L".", L"Jos\u00E9", L"p\u00E4ss", true},
    };
    for (const auto& card : cases) {
        // Each receive replaces the card the previous case left.
        receive(card.user, card.password);
        CredentialStrings strings;
        EXPECT_EQ(tile->getCredentials(strings), card.held) << card.user;
        EXPECT_EQ(strings.domain, card.domain) << card.user;
        EXPECT_EQ(strings.userName, card.userName) << card.user;
        EXPECT_EQ(strings.password, card.widePassword) << card.user;
    }
}

TEST(CredentialStrings, WipeLeavesNothingOfTheText) {
    SecureWideString text(40, L'x');
    const wchar_t* buffer = text.data();
    // wipeString must zero the text in its existing buffer and keep that allocation. Reading
    // buffer after the wipe, and the pointer comparison, both depend on the storage staying in
    // place.
    wipeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "wiped in place";
    for (int index = 0; index < 40; ++index) {
        EXPECT_EQ(buffer[index], L'\0') << index;
    }
    // Each invalid UTF-8 byte becomes one U+FFFD, so two bad bytes give two replacement
    // characters.
    assignUtf8(text, "\xFF\xFE");
    EXPECT_EQ(text, L"\uFFFD\uFFFD") << "invalid bytes are replaced, not dropped";
    assignUtf8(text, "");
    EXPECT_EQ(text, L"");
}

TEST_F(NfcCredentialTest, SelectionLogsOnAutomaticallyUntilTheFirstResult) {
    // Preset to TRUE so that the FALSE below proves SetSelected wrote the value.
    BOOL autoLogon = TRUE;
    EXPECT_EQ(credential->SetSelected(&autoLogon), S_OK);
    EXPECT_EQ(autoLogon, FALSE) << "no credentials";

    receive("alice", "Secret-1");
    EXPECT_EQ(credential->SetSelected(&autoLogon), S_OK);
    EXPECT_EQ(autoLogon, TRUE);

    // A successful logon keeps the credentials for their ten seconds but ends auto-logon.
    EXPECT_EQ(credential->ReportResult(0, 0, nullptr, nullptr), S_OK);
    EXPECT_TRUE(holdsCredentials());
    // After a result has been reported, even a newly received card leaves auto-logon off.
    receive("alice", "Secret-1");
    EXPECT_EQ(credential->SetSelected(&autoLogon), S_OK);
    EXPECT_EQ(autoLogon, FALSE);
}

// One GetSerialization call's outcome: its HRESULT, the response, the serialization struct with
// its buffer pointer cleared, and a copy of the buffer's bytes.
struct Serialized {
    HRESULT result;
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization;
    std::vector<std::uint8_t> bytes;
};

// Calls GetSerialization with every out parameter preset to a value it must overwrite, and checks
// that the status text and icon come back cleared. It then copies any returned buffer into bytes,
// wipes it and frees it with CoTaskMemFree, so no password is left in freed memory.
Serialized serialize(ICredentialProviderCredential* credential) {
    Serialized out{};
    out.response = static_cast<CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE>(-1);
    // The 0xAB fill lets the failure tests tell a serialization that was zeroed from one left
    // untouched.
    std::memset(&out.serialization, 0xAB, sizeof(out.serialization));
    LPWSTR statusText = reinterpret_cast<LPWSTR>(7);
    auto statusIcon = CPSI_ERROR;
    out.result = credential->GetSerialization(&out.response, &out.serialization, &statusText, &statusIcon);
    EXPECT_EQ(statusText, nullptr);
    EXPECT_EQ(statusIcon, CPSI_NONE);
    auto& packed = out.serialization;
    if (packed.rgbSerialization != nullptr) {
        out.bytes.assign(packed.rgbSerialization, packed.rgbSerialization + packed.cbSerialization);
        secureWipe(packed.rgbSerialization, packed.cbSerialization);
        CoTaskMemFree(packed.rgbSerialization);
        packed.rgbSerialization = nullptr;
    }
    return out;
}

TEST_F(NfcCredentialTest, AFailedLogonDropsTheCredentials) {
    receive("alice", "wrong");
    // Auto-logon must be on before the failure, so that the later FALSE shows the failure turned
    // it off.
    ASSERT_EQ(credentialCount().autoLogon, TRUE);
    object->SetUsageScenario(CPUS_LOGON, 0);
    // Serializing makes this card the one Windows tried, which is the card ReportResult acts on.
    serialize(credential);
    LPWSTR statusText = reinterpret_cast<LPWSTR>(7);
    auto statusIcon = CPSI_WARNING;
    // STATUS_LOGON_FAILURE
    EXPECT_EQ(credential->ReportResult(static_cast<NTSTATUS>(0xC000006D), 0, &statusText, &statusIcon), S_OK);
    EXPECT_FALSE(holdsCredentials());
    const CredentialCount after = credentialCount();
    EXPECT_EQ(after.autoLogon, FALSE) << "LogonUI must not retry the rejected card";
    EXPECT_EQ(after.defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
    // The preset 7 and CPSI_WARNING survive, which shows ReportResult set neither out value.
    EXPECT_EQ(statusText, reinterpret_cast<LPWSTR>(7)) << "no status text";
    EXPECT_EQ(statusIcon, CPSI_WARNING) << "no status icon";
}

// LogonUI counts the tiles again whenever the tile changes; with no result reported yet for the
// card it was given (as while Windows still works on the logon), only a newer card may log on.
TEST_F(NfcCredentialTest, ACardGivenToLogonUiLogsOnOnceWhateverChangesAfter) {
    object->SetUsageScenario(CPUS_LOGON, 0);
    receive("alice", "Secret-1");
    ASSERT_EQ(credentialCount().autoLogon, TRUE);
    ASSERT_EQ(serialize(credential).bytes.empty(), false);
    // With either state of the service connection, counting again or selecting the tile must not
    // turn auto-logon back on for a card already handed to Windows.
    for (const bool connected : {false, true}) {
        setConnected(connected);
        EXPECT_EQ(credentialCount().autoLogon, FALSE) << "service connected=" << connected;
        BOOL autoLogon = TRUE;
        EXPECT_EQ(credential->SetSelected(&autoLogon), S_OK);
        EXPECT_EQ(autoLogon, FALSE) << "service connected=" << connected;
    }
    EXPECT_TRUE(holdsCredentials()) << "kept for a logon the user asks for";

    // A new receive counts as a newer card even with the same user and password, so auto-logon
    // returns with tile 0 as the default.
    receive("alice", "Secret-1");  // the same card tapped again
    const CredentialCount again = credentialCount();
    EXPECT_EQ(again.autoLogon, TRUE);
    EXPECT_EQ(again.defaultIndex, 0u);
}

TEST_F(NfcCredentialTest, AFailedLogonDropsOnlyTheCardThatWasTried) {
    object->SetUsageScenario(CPUS_LOGON, 0);
    receive("alice", "wrong");
    serialize(credential);
    receive("bob", "Secret-2");  // tapped while Windows was trying alice's card
    // STATUS_LOGON_FAILURE for alice's card
    EXPECT_EQ(credential->ReportResult(static_cast<NTSTATUS>(0xC000006D), 0, nullptr, nullptr), S_OK);
    CredentialStrings strings;
    ASSERT_TRUE(tile->getCredentials(strings)) << "the newer card stays";
    EXPECT_TRUE(strings.userName == L"bob");
    // Secret-2 is eight characters long.
    EXPECT_EQ(strings.password.size(), 8u);

    // The same card tapped again after a serialization is a new try, kept the same way.
    receive("alice", "wrong");
    serialize(credential);
    // This receive comes after the serialize, so it is a new try and survives the failure reported
    // for the serialized card.
    receive("alice", "wrong");
    EXPECT_EQ(credential->ReportResult(static_cast<NTSTATUS>(0xC000006D), 0, nullptr, nullptr), S_OK);
    EXPECT_TRUE(holdsCredentials());

    // Serializing the held card makes it the tried one, so this failure drops it.
    serialize(credential);
    EXPECT_EQ(credential->ReportResult(static_cast<NTSTATUS>(0xC000006D), 0, nullptr, nullptr), S_OK);
    EXPECT_FALSE(holdsCredentials()) << "the card that was tried is dropped";
}

TEST_F(NfcCredentialTest, AFailedLogonLogsTheAccountAndWhyInOneLine) {
    // The account is printed with a backslash. A slash from the card becomes one, a bare name gets
    // the ".\" prefix, and an @-name or an existing backslash passes unchanged. Listed statuses
    // add a plain reason. The unlisted status 0xC00000FE gets none on the console, and status 0
    // prints nothing, so the seven cases give six events.
    const struct {
        const char* user;
        std::uint32_t status;
        const char* line;
    } cases[] = {
        {"CORP/alice", 0xC000006D, "[E] Logon of CORP\\alice failed: 0xC000006D (wrong user name or password)\n"},
        {"alice", 0xC0000234, "[E] Logon of .\\alice failed: 0xC0000234 (account locked out)\n"},
        {"alice@corp.example", 0xC0000072, "[E] Logon of alice@corp.example failed: 0xC0000072 (account disabled)\n"},
        {"CORP\\bob", 0xC0000071, "[E] Logon of CORP\\bob failed: 0xC0000071 (password expired)\n"},
        {"bob", 0xC0000224, "[E] Logon of .\\bob failed: 0xC0000224 (password must be changed)\n"},
        {"bob", 0xC00000FE, "[E] Logon of .\\bob failed: 0xC00000FE\n"},
        {"bob", 0, ""},
    };
    std::vector<std::vector<std::string>> events;
    // The sink captures a local vector by reference. It is cleared again before the test ends so
    // that no later event reaches the destroyed vector.
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
        EXPECT_EQ(event, EventLog::Event::tileLogonFailed);
        EXPECT_EQ(level, EventLog::Level::error);
        events.push_back(strings);
    });
    object->SetUsageScenario(CPUS_LOGON, 0);
    for (const auto& logon : cases) {
        receive(logon.user, "Secret-1");
        serialize(credential);
        EXPECT_EQ(consoleOutput([&] {
                      credential->ReportResult(static_cast<NTSTATUS>(logon.status), 0, nullptr, nullptr);
                  }),
                  logon.line);
    }
    EventLog::setSinkForTests({});
    // The same failures as events, one each, with the account as Windows got it and no password.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], (std::vector<std::string>{"CORP\\alice", "0xC000006D", "wrong user name or password"}));
    EXPECT_EQ(events[1], (std::vector<std::string>{".\\alice", "0xC0000234", "account locked out"}));
    EXPECT_EQ(events[5], (std::vector<std::string>{".\\bob", "0xC00000FE", "no plain meaning known"}));
    for (const auto& strings : events) {
        for (const auto& text : strings) {
            // No text of any event may contain the password.
            EXPECT_EQ(text.find("Secret"), std::string::npos);
        }
    }
}

// Reads a T at a byte offset with memcpy, so the offset need not be aligned for T.
template <typename T>
T read(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// Reads one text header: its byte length as a u16 at header and its buffer offset as a u64 at
// header + 8. Since wchar_t is two bytes here, length / 2 characters are copied; a domain "." has
// length 2 and gives one character.
std::wstring textAt(const std::vector<std::uint8_t>& bytes, std::size_t header) {
    const auto length = read<std::uint16_t>(bytes, header);
    const auto offset = read<std::uint64_t>(bytes, header + 8);
    std::wstring text(length / 2, L'\0');
    std::memcpy(text.data(), bytes.data() + offset, length);
    return text;
}

TEST_F(NfcCredentialTest, SerializesTheCredentialsAsAPackedLogonForNegotiate) {
    // The header is 64 bytes long and the domain starts there. With "." (2 bytes) the user starts
    // at 66, "alice" (10 bytes) moves the password to 76, and "Secret-1" (16 bytes) ends the
    // buffer at 92. An empty domain gives 64 and 74, and "CORP" (8 bytes) gives 72 and 82.
    const struct {
        const char* name;
        CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
        const char* user;
        std::uint32_t messageType;
        const wchar_t* domain;
        const wchar_t* userName;
        std::uint64_t userOffset;
        std::uint64_t passwordOffset;
    } cases[] = {
        {"logon", CPUS_LOGON, "alice", 2, L".", L"alice", 66, 76},
        {"unlock", CPUS_UNLOCK_WORKSTATION, "alice", 7, L".", L"alice", 66, 76},
        {"credential UI", CPUS_CREDUI, "alice", 0, L".", L"alice", 66, 76},
        {"empty domain", CPUS_LOGON, "/alice", 2, L"", L"alice", 64, 74},
        {"domain", CPUS_LOGON, "CORP/alice", 2, L"CORP", L"alice", 72, 82},
    };
    CLSID providerClassId{};
    ASSERT_EQ(CLSIDFromString(kProviderClassIdText, &providerClassId), S_OK);
    for (const auto& logon : cases) {
        object->SetUsageScenario(logon.scenario, 0);
        receive(logon.user, "Secret-1");
        const Serialized out = serialize(credential);
        // Wine has no "Negotiate" package: its lookup fails after the buffer is packed.
        const HRESULT noNegotiate = HRESULT_FROM_NT(static_cast<NTSTATUS>(0xC0000001));
        ASSERT_TRUE(out.result == S_OK || out.result == noNegotiate) << logon.name << std::hex << out.result;
        if (out.result == S_OK) {
            EXPECT_EQ(out.response, CPGSR_RETURN_CREDENTIAL_FINISHED) << logon.name;
            EXPECT_TRUE(IsEqualCLSID(out.serialization.clsidCredentialProvider, providerClassId)) << logon.name;
        } else {
            EXPECT_EQ(out.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED) << logon.name;
        }

        const auto& bytes = out.bytes;
        // The password is the last text and takes 16 bytes, so the buffer ends 16 bytes after its
        // offset.
        ASSERT_EQ(out.serialization.cbSerialization, logon.passwordOffset + 16) << logon.name;
        ASSERT_EQ(bytes.size(), logon.passwordOffset + 16) << logon.name;
        EXPECT_EQ(read<std::uint32_t>(bytes, 0), logon.messageType) << logon.name;
        // The domain's offset sits at 16, in the domain header at 8. The user's offset is at 32
        // and the password's at 48.
        EXPECT_EQ(read<std::uint64_t>(bytes, 16), 64u) << logon.name;
        EXPECT_EQ(read<std::uint64_t>(bytes, 32), logon.userOffset) << logon.name;
        EXPECT_EQ(read<std::uint64_t>(bytes, 48), logon.passwordOffset) << logon.name;
        // The password header at 40 holds its length and then its maximum length, both 16 bytes
        // for "Secret-1".
        EXPECT_EQ(read<std::uint16_t>(bytes, 40), 16) << logon.name;
        EXPECT_EQ(read<std::uint16_t>(bytes, 42), 16) << logon.name;
        EXPECT_EQ(read<std::uint64_t>(bytes, 56), 0u) << logon.name << ": LogonId";
        EXPECT_EQ(textAt(bytes, 8), logon.domain) << logon.name;
        EXPECT_EQ(textAt(bytes, 24), logon.userName) << logon.name;
        EXPECT_EQ(textAt(bytes, 40), L"Secret-1") << logon.name;
    }
}

// The packed logon of CORP/alice with password Secret-1, byte for byte: the 64-byte header (message
// type, then each text's byte lengths and offset), then the three texts in UTF-16 without ends.
std::vector<std::uint8_t> packedLogon(std::uint32_t messageType) {
    // put writes value's low size bytes at offset in little-endian order, so each header field
    // lands as the tile packs it.
    std::vector<std::uint8_t> bytes(64, 0);
    const auto put = [&bytes](std::size_t offset, std::uint64_t value, std::size_t size) {
        for (std::size_t index = 0; index < size; ++index) {
            bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
        }
    };
    put(0, messageType, 4);
    std::uint64_t next = 64;
    std::size_t header = 8;
    for (const char* text : {"CORP", "alice", "Secret-1"}) {
        // The texts are ASCII, so each character followed by a zero byte is its UTF-16LE form. The
        // offsets come out as 64, 72 and 82, and the buffer ends at 98.
        const std::size_t length = 2 * std::strlen(text);
        put(header, length, 2);
        put(header + 2, length, 2);
        put(header + 8, next, 8);
        for (const char* character = text; *character != '\0'; ++character) {
            bytes.push_back(static_cast<std::uint8_t>(*character));
            bytes.push_back(0);
        }
        next += length;
        header += 16;
    }
    return bytes;
}

TEST_F(NfcCredentialTest, ASuccessfulSerializationHandsWindowsTheWholeLogon) {
    CLSID providerClassId{};
    ASSERT_EQ(CLSIDFromString(kProviderClassIdText, &providerClassId), S_OK);
    // This lookup answers 0x2A, and the serialization must carry exactly that package number.
    const ScopedNegotiateLookup negotiate([](ULONG* package) {
        *package = 0x2A;
        return S_OK;
    });
    const struct {
        const char* name;
        CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
        std::uint32_t messageType;
    } cases[] = {{"logon", CPUS_LOGON, 2}, {"unlock", CPUS_UNLOCK_WORKSTATION, 7}};
    for (const auto& logon : cases) {
        object->SetUsageScenario(logon.scenario, 0);
        receive("CORP/alice", "Secret-1");
        const Serialized out = serialize(credential);
        EXPECT_EQ(out.result, S_OK) << logon.name;
        EXPECT_EQ(out.response, CPGSR_RETURN_CREDENTIAL_FINISHED) << logon.name;
        EXPECT_EQ(out.serialization.ulAuthenticationPackage, 0x2Au) << logon.name;
        EXPECT_TRUE(IsEqualCLSID(out.serialization.clsidCredentialProvider, providerClassId)) << logon.name;
        // 98 bytes is the 64-byte header plus 8, 10 and 16 bytes for CORP, alice and Secret-1.
        EXPECT_EQ(out.serialization.cbSerialization, 98u) << logon.name;
        EXPECT_TRUE(out.bytes == packedLogon(logon.messageType)) << logon.name;
    }

    // A failed lookup is passed on, and the logon is not finished.
    const HRESULT noPackage = static_cast<HRESULT>(0xD0000001);
    const ScopedNegotiateLookup failing([noPackage](ULONG*) { return noPackage; });
    object->SetUsageScenario(CPUS_LOGON, 0);
    // No new receive is needed: the card from the last case is still held, because serializing
    // does not use it up.
    const Serialized out = serialize(credential);
    EXPECT_EQ(out.result, noPackage);
    EXPECT_EQ(out.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
}

TEST_F(NfcCredentialTest, SerializesNothingWithoutCredentialsOrForAnotherScenario) {
    object->SetUsageScenario(CPUS_LOGON, 0);
    Serialized out = serialize(credential);
    // Without a card the call fails with E_UNEXPECTED, and the 0xAB fill must be replaced by an
    // all-zero serialization.
    EXPECT_EQ(out.result, E_UNEXPECTED);
    EXPECT_EQ(out.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION zero{};
    EXPECT_EQ(std::memcmp(&out.serialization, &zero, sizeof(zero)), 0) << "all zero";

    receive("alice", "Secret-1");
    object->SetUsageScenario(CPUS_CHANGE_PASSWORD, 0);
    out = serialize(credential);
    EXPECT_EQ(out.result, E_FAIL);
    EXPECT_EQ(out.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    EXPECT_EQ(std::memcmp(&out.serialization, &zero, sizeof(zero)), 0);

    // Serializing does not use the credentials up.
    object->SetUsageScenario(CPUS_LOGON, 0);
    // 92 bytes is the alice logon with domain ".": header 64, plus 2, 10 and 16.
    EXPECT_EQ(serialize(credential).bytes.size(), 92u);
    EXPECT_TRUE(holdsCredentials());
}

// Waits, polling, until the tile no longer holds credentials; gives how long that took.
std::chrono::milliseconds waitUntilDropped(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (holds() && std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(NfcCredentialTest, TheWorkerDropsCredentialsTenSecondsAfterTheirTimeStamp) {
    const std::int64_t stamp = testNow();
    receive("alice", "Secret-1", stamp);
    // The clock stands one kSecond-unit short of ten seconds. The 800 ms sleep gives the worker
    // time to poll and find the card still young.
    setTestNow(stamp + 10 * kSecond - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(holdsCredentials()) << "younger than ten seconds";

    // A second message restarts the lifetime from its own time stamp.
    receive("bob", "Secret-2", stamp + 5 * kSecond);
    setTestNow(stamp + 15 * kSecond - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(holdsCredentials());

    // At exactly ten seconds of age the card is dropped, so the limit is not exclusive.
    setTestNow(stamp + 15 * kSecond);
    const auto waited = waitUntilDropped([&] { return holdsCredentials(); }, std::chrono::milliseconds(2000));
    EXPECT_FALSE(holdsCredentials());
    EXPECT_LE(waited.count(), 1500) << "dropped at the next poll";
    EXPECT_EQ(credentialCount().autoLogon, FALSE);
}

TEST_F(NfcCredentialTest, AStaleMessageStillNotifiesAndIsDroppedAtTheNextPoll) {
    FakeEvents events;
    ASSERT_EQ(provider->Advise(&events, 1), S_OK);
    // The stamp is already eleven seconds old, yet the provider's sink is still notified once
    // before the next poll drops the card.
    receive("alice", "Secret-1", testNow() - 11 * kSecond);
    EXPECT_EQ(events.calls, 1);
    const auto waited = waitUntilDropped([&] { return holdsCredentials(); }, std::chrono::milliseconds(2000));
    EXPECT_FALSE(holdsCredentials());
    EXPECT_LE(waited.count(), 1500);
    provider->UnAdvise();
}

}  // namespace
