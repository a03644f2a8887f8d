#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "provider/CredentialProviderInterfaces.h"

// The event sink the bench gives the provider in LogonUI's place. The provider calls it on its
// pipe thread; the sink stamps the call with the bench's clock and wakes the main thread, so the
// stamp is not delayed by the main thread's own scheduling.
class TimingSink final : public ICredentialProviderEvents {
public:
    TimingSink();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR adviseContext) override;

    // Signalled (auto-reset) by every CredentialsChanged.
    HANDLE changed() const { return changed_; }
    // The performance counter at the last CredentialsChanged.
    std::int64_t lastStamp() const { return lastStamp_; }

private:
    std::atomic<ULONG> references_{1};
    std::atomic<std::int64_t> lastStamp_{0};
    HANDLE changed_;  // kept until the process ends: the provider may call in until UnAdvise
};
