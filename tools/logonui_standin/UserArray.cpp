/*
 * Presents one user, the User passed to the constructor, which it borrows and never releases.
 * Filter and option calls are accepted without effect.
 */
#include "tools/logonui_standin/UserArray.h"

HRESULT UserArray::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderUserArray)) {
        *object = static_cast<ICredentialProviderUserArray*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Lives as long as the stand-in; the count only mirrors what the provider does.
ULONG UserArray::AddRef() {
    return ++references_;
}

ULONG UserArray::Release() {
    return --references_;
}

// The filter is ignored, so the same user is listed whatever provider is named.
HRESULT UserArray::SetProviderFilter(REFGUID) {
    return S_OK;
}

HRESULT UserArray::GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) {
    if (options == nullptr) {
        return E_POINTER;
    }
    *options = CPAO_NONE;
    return S_OK;
}

HRESULT UserArray::GetCount(DWORD* userCount) {
    if (userCount == nullptr) {
        return E_POINTER;
    }
    *userCount = 1;
    return S_OK;
}

HRESULT UserArray::GetAt(DWORD userIndex, ICredentialProviderUser** user) {
    if (user == nullptr) {
        return E_POINTER;
    }
    *user = nullptr;
    // Only index 0 exists, since GetCount reports 1; any other index fails with *user left null.
    if (userIndex != 0) {
        return E_INVALIDARG;
    }
    user_->AddRef();
    *user = user_;
    return S_OK;
}
