/*
 * Offers one account to the provider: its SID as a fresh copy, a fixed provider id, and E_NOTIMPL
 * for property lookups. References are counted but never free it.
 */
#include "tools/logonui_standin/User.h"

#include <shlwapi.h>

HRESULT User::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderUser)) {
        *object = static_cast<ICredentialProviderUser*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Lives as long as the stand-in; the count only mirrors what the provider does.
ULONG User::AddRef() {
    return ++references_;
}

ULONG User::Release() {
    return --references_;
}

HRESULT User::GetSid(LPWSTR* sid) {
    if (sid == nullptr) {
        return E_POINTER;
    }
    // SHStrDupW allocates with CoTaskMemAlloc and returns its HRESULT, so a failed copy reaches
    // the caller.
    return SHStrDupW(sid_.c_str(), sid);
}

HRESULT User::GetProviderID(GUID* providerID) {
    if (providerID == nullptr) {
        return E_POINTER;
    }
    // Identity_LocalUserProvider: the account is a local one.
    return IIDFromString(L"{a198529b-730f-4089-b646-a12557f5665e}", providerID);
}

HRESULT User::GetStringValue(REFPROPERTYKEY, LPWSTR* stringValue) {
    // The out pointer is cleared so a caller that frees it on failure frees null.
    if (stringValue != nullptr) {
        *stringValue = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT User::GetValue(REFPROPERTYKEY, PROPVARIANT*) {
    return E_NOTIMPL;
}
