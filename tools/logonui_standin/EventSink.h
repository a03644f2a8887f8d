#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "provider/CredentialProviderInterfaces.h"

// The event sink the stand-in gives the provider, as LogonUI does. The provider calls it on its
// pipe thread; like LogonUI, the sink only records the call and wakes the main thread, which
// enumerates the tiles again. It stamps each call on the pipe thread itself, so the bench's
// latency is not stretched by the main thread's scheduling.
class EventSink final : public ICredentialProviderEvents {
public:
    EventSink();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR adviseContext) override;

    // Signalled (auto-reset) by CredentialsChanged.
    HANDLE changed() const { return changed_; }
    // The calls since the last take, and the context of the last one.
    long takeCalls() { return calls_.exchange(0); }
    UINT_PTR lastContext() const { return lastContext_; }
    // The performance counter at the last CredentialsChanged.
    std::int64_t lastStamp() const { return lastStamp_; }

private:
    std::atomic<ULONG> references_{1};
    std::atomic<long> calls_{0};
    std::atomic<UINT_PTR> lastContext_{0};
    std::atomic<std::int64_t> lastStamp_{0};
    HANDLE changed_;  // kept until the process ends: the provider may call in until UnAdvise
};
