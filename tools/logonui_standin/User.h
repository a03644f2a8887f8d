#pragma once

#include <atomic>
#include <string>

#include "provider/CredentialProviderInterfaces.h"

// One local account as LogonUI describes it to a provider: only its SID is offered.
class User final : public ICredentialProviderUser {
public:
    explicit User(std::wstring sid) : sid_(std::move(sid)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // A CoTaskMemAlloc'd copy the caller frees.
    HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) override;
    HRESULT STDMETHODCALLTYPE GetProviderID(GUID* providerID) override;
    HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* stringValue) override;
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;

private:
    std::atomic<ULONG> references_{1};
    std::wstring sid_;
};
