#pragma once

#include <atomic>

#include "provider/CredentialProviderInterfaces.h"
#include "tools/logonui_standin/User.h"

// The accounts LogonUI shows, as it hands them to a provider: here the one given user.
class UserArray final : public ICredentialProviderUserArray {
public:
    explicit UserArray(User* user) : user_(user) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID guidProviderToFilterTo) override;
    HRESULT STDMETHODCALLTYPE GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) override;
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* userCount) override;
    // Hands out a reference the caller releases.
    HRESULT STDMETHODCALLTYPE GetAt(DWORD userIndex, ICredentialProviderUser** user) override;

private:
    std::atomic<ULONG> references_{1};
    User* user_;
};
