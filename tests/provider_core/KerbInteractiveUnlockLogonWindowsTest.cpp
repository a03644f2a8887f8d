/*
 * Tests the Windows form of the unlock logon. Init takes wide C strings and fills a
 * KERB_INTERACTIVE_UNLOCK_LOGON through a pointer, and Pack returns its buffer and size through
 * out-pointers. Both report results as HRESULTs. The packed bytes are compared with the same
 * example the portable tests use, with only the message type changed. Buffers are freed with
 * CoTaskMemFree, so Pack's memory has to come from the COM task allocator.
 */
#include "provider/KerbInteractiveUnlockLogonWindows.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "tests/provider_core/ProviderCoreFixtures.h"

namespace {

using ProviderCoreFixtures::examplePackedLogon;

constexpr int kLogon = 1;
constexpr int kUnlockWorkstation = 2;

// The bytes of a packed buffer, which is wiped and freed as GetSerialization's caller would.
std::vector<std::uint8_t> takePacked(BYTE* buffer, ULONG size) {
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    // The buffer holds the password, so it is wiped before it is freed.
    SecureZeroMemory(buffer, size);
    CoTaskMemFree(buffer);
    return bytes;
}

TEST(KerbInteractiveUnlockLogonWindowsTest, FillsWindowsStructureAndPacksTheSameBytes) {
    // The fixture's 16-bit code units copy one for one into wchar_t, which is 16 bits on Windows.
    const std::wstring password(ProviderCoreFixtures::kExamplePassword.begin(),
                                ProviderCoreFixtures::kExamplePassword.end());
    for (const auto& [scenario, messageType] : {std::pair{kLogon, 2}, std::pair{kUnlockWorkstation, 7}}) {
        KERB_INTERACTIVE_UNLOCK_LOGON logon;
        ASSERT_EQ(kerbInteractiveUnlockLogonInit(L".", L"alice", password.c_str(), scenario, &logon), S_OK);
        EXPECT_EQ(logon.Logon.MessageType, messageType);
        // Lengths are in bytes: "." gives 2, "alice" gives 10, and the eight-unit password gives
        // 16.
        EXPECT_EQ(logon.Logon.LogonDomainName.Length, 2);
        EXPECT_EQ(logon.Logon.UserName.Length, 10);
        EXPECT_EQ(logon.Logon.UserName.MaximumLength, 10);
        EXPECT_EQ(logon.Logon.Password.Length, 16);
        // The Password buffer is the caller's string itself, not a copy.
        EXPECT_EQ(logon.Logon.Password.Buffer, password.c_str());
        EXPECT_EQ(logon.LogonId.LowPart, 0u);
        EXPECT_EQ(logon.LogonId.HighPart, 0);

        BYTE* buffer = nullptr;
        ULONG size = 0;
        ASSERT_EQ(kerbInteractiveUnlockLogonPack(logon, &buffer, &size), S_OK);
        auto expected = examplePackedLogon();
        expected[0] = static_cast<std::uint8_t>(messageType);
        // 92 bytes is the 64-byte header plus 2 + 10 + 16 bytes of text.
        EXPECT_EQ(size, 92u);
        EXPECT_EQ(takePacked(buffer, size), expected);
    }
}

TEST(KerbInteractiveUnlockLogonWindowsTest, ReportsFailuresAsHresults) {
    const std::wstring tooLong(32'768, L'a');
    const std::wstring longest(32'767, L'a');
    struct Case {
        const char* name;
        PCWSTR domain;
        PCWSTR user;
        PCWSTR password;
        int scenario;
        HRESULT result;
    };
    // The expected results are compared as raw HRESULT values. An empty domain is accepted, while
    // a null domain is refused.
    const Case cases[] = {
        {"longest texts", longest.c_str(), longest.c_str(), longest.c_str(), kLogon, S_OK},
        {"empty domain", L"", L"bob", L"pw", kLogon, S_OK},
        {"null domain", nullptr, L"alice", L"pw", kLogon, static_cast<HRESULT>(0x80070057)},
        {"null password", L".", L"alice", nullptr, kLogon, static_cast<HRESULT>(0x80070057)},
        {"user too long", L".", tooLong.c_str(), L"pw", kLogon, static_cast<HRESULT>(0x80070216)},
        {"unlisted scenario", L".", L"alice", L"pw", 3, static_cast<HRESULT>(0x80004005)},
    };
    for (const auto& c : cases) {
        KERB_INTERACTIVE_UNLOCK_LOGON logon{};
        EXPECT_EQ(kerbInteractiveUnlockLogonInit(c.domain, c.user, c.password, c.scenario, &logon), c.result)
            << c.name;
    }
    // A null logon pointer, and below a null buffer or size pointer, each give E_INVALIDARG.
    EXPECT_EQ(kerbInteractiveUnlockLogonInit(L".", L"alice", L"pw", kLogon, nullptr), E_INVALIDARG);
    KERB_INTERACTIVE_UNLOCK_LOGON logon{};
    ASSERT_EQ(kerbInteractiveUnlockLogonInit(L".", L"alice", L"pw", kLogon, &logon), S_OK);
    ULONG size = 0;
    BYTE* buffer = nullptr;
    EXPECT_EQ(kerbInteractiveUnlockLogonPack(logon, nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(kerbInteractiveUnlockLogonPack(logon, &buffer, nullptr), E_INVALIDARG);
}

}  // namespace
