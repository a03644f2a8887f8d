#include "bench/TimingSink.h"

#include "bench/Ticks.h"

TimingSink::TimingSink() : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

HRESULT TimingSink::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderEvents)) {
        *object = static_cast<ICredentialProviderEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The sink lives as long as the bench; the count only mirrors what the provider does.
ULONG TimingSink::AddRef() {
    return ++references_;
}

ULONG TimingSink::Release() {
    return --references_;
}

HRESULT TimingSink::CredentialsChanged(UINT_PTR) {
    lastStamp_ = Ticks::now();
    SetEvent(changed_);
    return S_OK;
}
