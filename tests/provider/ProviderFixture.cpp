/*
 * Shared helpers for provider tests: a settable clock, console capture, and a ProviderTest
 * fixture. SetUp installs the clock, creates the provider, queries its user-array interface and
 * takes credential 0 as the tile. The helpers pass messages straight to the tile's onMessage and
 * read state back through the provider's COM methods.
 */
#include "tests/provider/ProviderFixture.h"

#include <atomic>
#include <mutex>

#include "shared/SystemClock.h"
#include "tests/provider/CredentialsMessage.h"

namespace {

// Counted in kSecond ticks; it changes only through setTestNow.
std::atomic<std::int64_t> clockValue{17'000'000'000 * kSecond};

void installTestClock() {
    static std::once_flag once;
    // call_once keeps this to one override per process, however many tests run SetUp.
    std::call_once(once, [] {
        // Never destroyed: tile workers read the clock until the program ends.
        new SystemClock::ScopedOverride([] { return clockValue.load(); });
    });
}

}  // namespace

std::int64_t testNow() {
    return clockValue.load();
}

void setTestNow(std::int64_t now) {
    clockValue = now;
}

std::string consoleOutput(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

void ProviderTest::SetUp() {
    installTestClock();
    ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
    object = static_cast<CredentialProvider*>(provider);
    ASSERT_EQ(provider->QueryInterface(IID_ICredentialProviderSetUserArray, reinterpret_cast<void**>(&userArrays)),
              S_OK);
    // Index 0 is the provider's only tile; the casts below assume it is an NfcCredential.
    ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
    tile = static_cast<NfcCredential*>(static_cast<CredentialInterface*>(credential));
}

void ProviderTest::TearDown() {
    // Held credentials would expire later, in the middle of another test's output.
    if (tile != nullptr) {
        tile->dropCredentials();
    }
    if (credential != nullptr) {
        credential->Release();
    }
}

void ProviderTest::receive(const std::string& user, const std::string& password, std::int64_t timestamp) {
    const MessageCredentials message = credentialsMessage(user, password, timestamp);
    tile->onMessage(&message);
}

void ProviderTest::setConnected(bool connected) {
    const PipeMessage message = stateMessage(connected ? "MessagePipeConnected" : "MessagePipeDisconnected");
    tile->onMessage(&message);
}

CredentialCount ProviderTest::credentialCount() {
    // E_FAIL is only a starting value; the call's own HRESULT replaces it.
    CredentialCount answer{E_FAIL, 0, 0, FALSE};
    answer.result = provider->GetCredentialCount(&answer.count, &answer.defaultIndex, &answer.autoLogon);
    return answer;
}

std::wstring ProviderTest::fieldText(DWORD fieldId) {
    LPWSTR text = nullptr;
    EXPECT_EQ(credential->GetStringValue(fieldId, &text), S_OK) << fieldId;
    // A null string shows as "<null>", so a test can tell it apart from an empty one.
    std::wstring result = text == nullptr ? L"<null>" : text;
    CoTaskMemFree(text);
    return result;
}

bool ProviderTest::holdsCredentials() {
    CredentialStrings strings;
    // The strings are filled and then thrown away; only whether any were held matters.
    return tile->getCredentials(strings);
}
