/*
 * Records each CredentialsChanged call in atomics and wakes a waiting thread through an auto-reset
 * event. The reference count never frees the object.
 */
#include "tools/logonui_standin/EventSink.h"

EventSink::EventSink() : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

HRESULT EventSink::QueryInterface(REFIID riid, void** object) {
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

// The sink lives as long as the stand-in; the count only mirrors what the provider does.
ULONG EventSink::AddRef() {
    return ++references_;
}

ULONG EventSink::Release() {
    return --references_;
}

HRESULT EventSink::CredentialsChanged(UINT_PTR adviseContext) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    lastStamp_ = now.QuadPart;
    lastContext_ = adviseContext;
    ++calls_;
    // Signalled last, so a thread woken here already sees this call's stamp, context and count;
    // calls made before it wakes share one signal but all stay in the count.
    SetEvent(changed_);
    return S_OK;
}
