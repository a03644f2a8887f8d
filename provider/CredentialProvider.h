#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "provider/CredentialInterface.h"
#include "provider/CredentialProviderInterfaces.h"
#include "provider/FieldTable.h"

// The object LogonUI works with: it offers one NFC tile for logon and unlock, describes the
// tile's fields, and asks LogonUI to enumerate again whenever the tile changes; while the tile
// holds credentials it is the default tile with auto-logon.
//
// It holds the service link (ServiceLink::hold) while its tile can take cards: from Advise to
// UnAdvise in the logon or unlock scenario. Credential prompts, which it refuses, never get one.
//
// It is never destroyed: its tile calls it from threads that outlive every COM reference, so
// AddRef and Release do nothing.
class CredentialProvider final : public ICredentialProvider, public ICredentialProviderSetUserArray {
public:
    // Builds a provider with its tile and hands out the interface `riid` of it in `object`.
    // Results: S_OK; E_NOINTERFACE for an interface it lacks (the provider then stays unused);
    // E_OUTOFMEMORY or E_UNEXPECTED when it cannot be built.
    static HRESULT create(REFIID riid, void** object);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ICredentialProvider
    HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization) override;
    HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* events, UINT_PTR adviseContext) override;
    HRESULT STDMETHODCALLTYPE UnAdvise() override;
    HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* count) override;
    // The descriptor and its label are CoTaskMemAlloc'd; the caller frees both.
    HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD fieldId, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** descriptor) override;
    HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogonWithDefault) override;
    HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD index, ICredentialProviderCredential** credential) override;

    // ICredentialProviderSetUserArray
    HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray* users) override;

    // Called by a tile, on its worker thread, with no lock of ours held: raises
    // CredentialsChanged on LogonUI's sink, outside the provider's lock, and has the next count
    // query refresh the texts. Callable from any thread.
    void credentialsChanged();

private:
    CredentialProvider() = default;
    ~CredentialProvider() = default;

    // Takes or lets go of the service link as the scenario and the advising say; lock_ held.
    void updateLinkLocked();

    std::vector<CredentialInterface*> tiles_;  // creation references, never released
    ICredentialProviderUserArray* userArray_ = nullptr;
    std::atomic<bool> refresh_{true};
    FieldTable fields_ = makeFieldTable();
    std::mutex lock_;  // guards events_, adviseContext_, scenario_ and holdsLink_
    ICredentialProviderEvents* events_ = nullptr;
    UINT_PTR adviseContext_ = 0;
    CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario_ = CPUS_INVALID;
    bool holdsLink_ = false;
};
