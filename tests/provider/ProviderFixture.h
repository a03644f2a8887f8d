#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "provider/CredentialProvider.h"
#include "provider/NfcCredential.h"

inline constexpr std::int64_t kSecond = 10'000'000;

// The clock every tile's worker reads in these tests. It is installed before the first tile
// exists and stays for the whole program, since the workers never stop; it moves only when a
// test moves it.
std::int64_t testNow();
void setTestNow(std::int64_t now);

// Everything `action` writes to the console (the log's console copy).
std::string consoleOutput(const std::function<void()>& action);

struct CredentialCount {
    HRESULT result;
    DWORD count;
    DWORD defaultIndex;
    BOOL autoLogon;
};

// A provider as the class factory builds it, and its one tile.
class ProviderTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plays the service link: a credentials message, or the channel connecting or breaking.
    void receive(const std::string& user, const std::string& password, std::int64_t timestamp);
    void receive(const std::string& user, const std::string& password) { receive(user, password, testNow()); }
    void setConnected(bool connected);

    CredentialCount credentialCount();
    std::wstring fieldText(DWORD fieldId);
    bool holdsCredentials();

    ICredentialProvider* provider = nullptr;
    ICredentialProviderSetUserArray* userArrays = nullptr;  // the provider's second interface
    CredentialProvider* object = nullptr;
    ICredentialProviderCredential* credential = nullptr;
    NfcCredential* tile = nullptr;
};
