#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/CallTimer.h"
#include "tools/logonui_standin/EventSink.h"
#include "provider/ComRef.h"
#include "provider/CredentialProviderInterfaces.h"
#include "tools/logonui_standin/User.h"
#include "tools/logonui_standin/UserArray.h"

// LogonUI's side of the provider for the bench, at the logon screen: loads the library that the
// provider's COM registration names, creates the provider through its class factory and drives it
// in LogonUI's order. Every call into the provider is made on this thread and timed.
class LogonScreen {
public:
    // What one enumeration of the tiles gave.
    struct Logon {
        bool serialized = false;     // the provider asked for auto-logon and a buffer came back
        HRESULT result = S_OK;       // of GetSerialization
        std::uint32_t messageType = 0;
        std::wstring domain;
        std::wstring userName;
        std::size_t passwordLength = 0;  // the password itself is never copied out
    };

    explicit LogonScreen(CallTimer& timer);

    // The path registered as the provider class's in-process server.
    static bool registeredLibrary(std::wstring& path, std::string& problem);

    // Loads the library (its attach starts the link to the service); the time is kept apart from
    // the COM calls, since it is the library's start, not a call.
    bool load(const std::wstring& path, std::string& problem);
    double loadMilliseconds() const { return loadMilliseconds_; }

    // Class factory, provider, usage scenario, user array, Advise, field descriptors.
    bool create(std::string& problem);

    // Enumerates the tiles as LogonUI does after CredentialsChanged and, when the provider asks
    // for auto-logon, selects the default tile and takes its serialization.
    bool enumerate(Logon& logon, std::string& problem);

    // The calls LogonUI makes when it leaves: deselect, report the result, UnAdvise.
    void finish();

    EventSink& events() { return events_; }

private:
    void showTile(ICredentialProviderCredential* tile);
    void logOn(ICredentialProviderCredential* tile, Logon& logon);

    CallTimer& timer_;
    EventSink events_;
    User user_;
    UserArray users_;
    HMODULE library_ = nullptr;
    double loadMilliseconds_ = 0;
    ComRef<ICredentialProvider> provider_;
    ComRef<ICredentialProviderCredential> tile_;  // the last tile shown, for the leaving calls
    std::vector<CREDENTIAL_PROVIDER_FIELD_TYPE> fieldTypes_;  // by field id
    bool tileAdvised_ = false;
};
