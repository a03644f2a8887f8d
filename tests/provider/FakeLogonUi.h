#pragma once

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "provider/CredentialProviderInterfaces.h"

// The objects LogonUI hands to a provider, with counters for the tests. Each lives on the test's
// stack and is never deleted through Release; the reference count only records what the
// provider did.
template <typename Interface>
class FakeUnknown : public Interface {
public:
    // Answers for IUnknown and for the single interface named by interfaceId, taking a reference
    // as COM requires; any other id clears the out pointer and fails.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, interfaceId())) {
            *object = this;
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Reaching zero deletes nothing, so a provider that releases too often only drives the count
    // below one.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    // Starts at one for the test's own hold, so a provider that balances each AddRef with a
    // Release leaves it at one.
    std::atomic<LONG> references{1};

private:
    // Only declared: each interface used with FakeUnknown needs one of the specializations below,
    // or linking fails.
    static const IID& interfaceId();
};

template <>
inline const IID& FakeUnknown<ICredentialProviderEvents>::interfaceId() {
    return IID_ICredentialProviderEvents;
}
template <>
inline const IID& FakeUnknown<ICredentialProviderCredentialEvents>::interfaceId() {
    return IID_ICredentialProviderCredentialEvents;
}
template <>
inline const IID& FakeUnknown<ICredentialProviderUser>::interfaceId() {
    return IID_ICredentialProviderUser;
}
template <>
inline const IID& FakeUnknown<ICredentialProviderUserArray>::interfaceId() {
    return IID_ICredentialProviderUserArray;
}

class FakeEvents final : public FakeUnknown<ICredentialProviderEvents> {
public:
    HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR adviseContext) override {
        lastContext = adviseContext;
        ++calls;
        return S_OK;
    }

    std::atomic<int> calls{0};
    std::atomic<UINT_PTR> lastContext{0};
};

// A tile's sink: records every SetFieldString (field id and text) with the thread that called it.
class FakeCredentialEvents final : public FakeUnknown<ICredentialProviderCredentialEvents> {
public:
    struct FieldChange {
        DWORD field;
        std::wstring text;
        DWORD thread;
    };

    HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential* credential, DWORD field,
                                             LPCWSTR text) override {
        std::lock_guard guard(lock_);
        lastCredential_ = credential;
        // A null text is stored as "<null>" so it can be told from an empty one; the thread id
        // lets a test check which thread changed the tile.
        changes_.push_back({field, text == nullptr ? L"<null>" : text, GetCurrentThreadId()});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD,
                                            CREDENTIAL_PROVIDER_FIELD_STATE) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                       CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override {
        return unexpected();
    }
    HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND*) override { return unexpected(); }

    // The changes since the last take.
    std::vector<FieldChange> take() {
        std::lock_guard guard(lock_);
        // Swapping in an empty vector hands each change out exactly once.
        return std::exchange(changes_, {});
    }
    ICredentialProviderCredential* lastCredential() {
        std::lock_guard guard(lock_);
        return lastCredential_;
    }
    // Calls of any other method: the tile only ever sets texts.
    std::atomic<int> otherCalls{0};

private:
    // Every method the tile should never call lands here: it is counted in otherCalls and refused
    // with E_NOTIMPL.
    HRESULT unexpected() {
        ++otherCalls;
        return E_NOTIMPL;
    }

    std::mutex lock_;
    std::vector<FieldChange> changes_;
    ICredentialProviderCredential* lastCredential_ = nullptr;
};

class FakeUser final : public FakeUnknown<ICredentialProviderUser> {
public:
    explicit FakeUser(const wchar_t* sid) : sid_(sid) {}

    HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) override {
        *sid = nullptr;
        if (sid_ == nullptr) {
            return E_FAIL;
        }
        // The copy includes the terminator and is allocated with CoTaskMemAlloc, since the caller
        // frees it with CoTaskMemFree; for a three-character sid that is (3 + 1) * 2 = 8 bytes.
        const std::size_t bytes = (wcslen(sid_) + 1) * sizeof(wchar_t);
        *sid = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        memcpy(*sid, sid_, bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProviderID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }

private:
    const wchar_t* sid_;  // null: GetSid fails
};

class FakeUserArray final : public FakeUnknown<ICredentialProviderUserArray> {
public:
    // Count and user are independent: a count of several with one user makes every index return
    // that same user.
    FakeUserArray(DWORD count, FakeUser* user) : count_(count), user_(user) {}

    HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAccountOptions(CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* options) override {
        *options = CPAO_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, ICredentialProviderUser** user) override {
        ++getAtCalls;
        *user = nullptr;
        // The out pointer is cleared first, so a failed call never leaves a stale pointer; an
        // index past the count or a missing user fails with E_INVALIDARG.
        if (index >= count_ || user_ == nullptr) {
            return E_INVALIDARG;
        }
        // The reference taken here is the one the caller gives back with Release, keeping the
        // user's count balanced.
        user_->AddRef();
        *user = user_;
        return S_OK;
    }

    // Counts every call, failed ones included.
    std::atomic<int> getAtCalls{0};

private:
    DWORD count_;
    FakeUser* user_;  // null: GetAt fails
};
