/*
 * Implements the object LogonUI drives. create builds it with one NFC tile and starts that tile;
 * from then on neither object is freed. SetUsageScenario and Advise/UnAdvise record the scenario
 * and the event sink, and updateLinkLocked turns them into holding or releasing the service link.
 * The tile reports changes through credentialsChanged, which sets refresh_ and calls LogonUI's
 * sink. The next GetCredentialCount consumes refresh_, hands the first user to the tiles and makes
 * a tile with an untried card the auto-logon default.
 */
#include "provider/CredentialProvider.h"

#include <shlwapi.h>

#include <new>

#include "provider/ComCall.h"
#include "provider/ComRef.h"
#include "provider/NfcCredential.h"
#include "provider/ServiceLink.h"
#include "shared/Log.h"

HRESULT CredentialProvider::create(REFIID riid, void** object) {
    return comCall("CredentialProvider::create", [&] {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        CredentialProvider* provider = new (std::nothrow) CredentialProvider;
        if (provider == nullptr) {
            return E_OUTOFMEMORY;
        }
        NfcCredential* tile = nullptr;
        try {
            // Reserving inside the try means the push_back below never has to grow the vector, so
            // it cannot throw once the tile exists and leave it unowned.
            provider->tiles_.reserve(1);
            tile = new NfcCredential(provider);
        } catch (...) {
            // The provider is freed and the exception rethrown; a tile whose construction threw
            // was never assigned.
            delete provider;
            throw;
        }
        provider->tiles_.push_back(tile);
        // Once started, the channel and the tile's worker point at the tile and the tile at the
        // provider, so from here on neither is ever freed. A start that failed left no pointer.
        if (const HRESULT started = tile->start(); FAILED(started)) {
            tile->Release();
            delete provider;
            return started;
        }
        // QISearch fills object for a listed interface and AddRefs through our no-op AddRef. For
        // any other IID it returns E_NOINTERFACE with object null, and the no-op Release on the
        // next line still leaves the provider alive.
        const HRESULT result = provider->QueryInterface(riid, object);
        provider->Release();
        return result;
    });
}

HRESULT CredentialProvider::QueryInterface(REFIID riid, void** object) {
    // Each row pairs an IID with the offset of that base inside CredentialProvider, so QISearch
    // hands back a pointer to the right vtable; the null row ends the table.
    static const QITAB table[] = {
        {&IID_ICredentialProvider, static_cast<int>(OFFSETOFCLASS(ICredentialProvider, CredentialProvider))},
        {&IID_ICredentialProviderSetUserArray,
         static_cast<int>(OFFSETOFCLASS(ICredentialProviderSetUserArray, CredentialProvider))},
        {nullptr, 0},
    };
    return QISearch(this, table, riid, object);
}

ULONG CredentialProvider::AddRef() {
    return 0;
}

ULONG CredentialProvider::Release() {
    return 0;
}

// The tiles learn the scenario before the lock is taken. The scenario is stored even when the
// result refuses it, and updateLinkLocked then drops any held link, since only logon and unlock
// take cards. Example: CPUS_CREDUI is stored, the link is let go and E_NOTIMPL is returned;
// CPUS_PLAP gets E_INVALIDARG.
HRESULT CredentialProvider::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD) {
    return comCall("CredentialProvider::SetUsageScenario", [&] {
        for (CredentialInterface* tile : tiles_) {
            tile->setUsageScenario(scenario);
        }
        {
            std::lock_guard guard(lock_);
            scenario_ = scenario;
            updateLinkLocked();
        }
        switch (scenario) {
        case CPUS_LOGON:
        case CPUS_UNLOCK_WORKSTATION:
            return S_OK;
        case CPUS_CHANGE_PASSWORD:
        case CPUS_CREDUI:
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
        }
    });
}

void CredentialProvider::updateLinkLocked() {
    // LogonUI listens to the tile between Advise and UnAdvise; only a logon or an unlock can use a
    // card. Anything else connected to the service would be handed taps and waste them.
    const bool takesCards = events_ != nullptr && (scenario_ == CPUS_LOGON || scenario_ == CPUS_UNLOCK_WORKSTATION);
    // holdsLink_ keeps hold and release paired. A second Advise during logon, or an UnAdvise with
    // nothing held, returns here without touching ServiceLink.
    if (takesCards == holdsLink_) {
        return;
    }
    holdsLink_ = takesCards;
    if (takesCards) {
        ServiceLink::hold();
    } else {
        ServiceLink::release();
    }
}

HRESULT CredentialProvider::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) {
    return notImplemented("CredentialProvider::SetSerialization");
}

// Only the first non-null sink is kept and AddRef'd. A later Advise while one is held keeps the
// old sink but overwrites the advise context; a null sink leaves events_ as it was.
HRESULT CredentialProvider::Advise(ICredentialProviderEvents* events, UINT_PTR adviseContext) {
    return comCall("CredentialProvider::Advise", [&] {
        std::lock_guard guard(lock_);
        adviseContext_ = adviseContext;
        if (events_ == nullptr && events != nullptr) {
            events_ = events;
            events_->AddRef();
        }
        updateLinkLocked();
        return S_OK;
    });
}

HRESULT CredentialProvider::UnAdvise() {
    return comCall("CredentialProvider::UnAdvise", [&] {
        std::lock_guard guard(lock_);
        if (events_ != nullptr) {
            // events_ is emptied before the reference is dropped, so updateLinkLocked below sees
            // no sink and lets go of the link.
            std::exchange(events_, nullptr)->Release();
        }
        updateLinkLocked();
        return S_OK;
    });
}

HRESULT CredentialProvider::GetFieldDescriptorCount(DWORD* count) {
    return comCall("CredentialProvider::GetFieldDescriptorCount", [&] {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = kFieldCount;
        return S_OK;
    });
}

HRESULT CredentialProvider::GetFieldDescriptorAt(DWORD fieldId, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** descriptor) {
    return comCall("CredentialProvider::GetFieldDescriptorAt", [&] {
        if (descriptor == nullptr) {
            return E_INVALIDARG;
        }
        *descriptor = nullptr;
        if (fieldId >= kFieldCount) {
            return E_INVALIDARG;
        }
        auto* filled = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(
            CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
        if (filled == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The label is copied with SHStrDupW into CoTaskMemAlloc memory so the caller can free it
        // the same way as the descriptor.
        const FieldDescriptor& row = fields_[fieldId];
        filled->dwFieldID = row.id;
        filled->cpft = row.type;
        filled->guidFieldType = row.fieldType;
        const HRESULT result = SHStrDupW(row.label.c_str(), &filled->pszLabel);
        // On a failed copy the partly filled descriptor is freed and *descriptor stays null.
        if (FAILED(result)) {
            CoTaskMemFree(filled);
            return result;
        }
        *descriptor = filled;
        return S_OK;
    });
}

HRESULT CredentialProvider::GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogonWithDefault) {
    return comCall("CredentialProvider::GetCredentialCount", [&] {
        if (count == nullptr || defaultIndex == nullptr || autoLogonWithDefault == nullptr) {
            return E_INVALIDARG;
        }
        *count = static_cast<DWORD>(tiles_.size());
        *defaultIndex = CREDENTIAL_PROVIDER_NO_DEFAULT;
        *autoLogonWithDefault = FALSE;

        // exchange clears the flag before userArray_ is checked, so a refresh asked for while no
        // array is set is used up here. Only the first user of the array, and only a non-null one,
        // is handed to the tiles.
        if (refresh_.exchange(false) && userArray_ != nullptr) {
            DWORD users = 0;
            ComRef<ICredentialProviderUser> user;
            if (SUCCEEDED(userArray_->GetCount(&users)) && users >= 1 && SUCCEEDED(userArray_->GetAt(0, user.put())) &&
                user) {
                for (CredentialInterface* tile : tiles_) {
                    tile->setUser(user.get());
                }
            }
        }

        // Every tile holding an untried card is checked, and the last one found becomes the
        // auto-logon default.
        for (DWORD index = 0; index < tiles_.size(); ++index) {
            if (tiles_[index]->holdsUntriedCard()) {
                Log::info("Automatically logging into provider %i", static_cast<int>(index));
                *defaultIndex = index;
                *autoLogonWithDefault = TRUE;
            }
        }
        return S_OK;
    });
}

HRESULT CredentialProvider::GetCredentialAt(DWORD index, ICredentialProviderCredential** credential) {
    return comCall("CredentialProvider::GetCredentialAt", [&] {
        if (credential == nullptr) {
            return E_INVALIDARG;
        }
        *credential = nullptr;
        // index is unsigned, so every value from tiles_.size() up, CREDENTIAL_PROVIDER_NO_DEFAULT
        // included, is refused.
        if (index >= tiles_.size()) {
            return E_INVALIDARG;
        }
        return tiles_[index]->QueryInterface(IID_ICredentialProviderCredential, reinterpret_cast<void**>(credential));
    });
}

HRESULT CredentialProvider::SetUserArray(ICredentialProviderUserArray* users) {
    return comCall("CredentialProvider::SetUserArray", [&] {
        // The new array is AddRef'd before the old one is released, so passing the same array
        // again never drops its last reference in between.
        if (users != nullptr) {
            users->AddRef();
        }
        if (userArray_ != nullptr) {
            userArray_->Release();
        }
        userArray_ = users;
        return S_OK;
    });
}

void CredentialProvider::credentialsChanged() {
    Log::info("Credentials changed");
    // Set before LogonUI hears of the change, so the count query it answers with refreshes.
    refresh_ = true;
    // LogonUI's sink is called with a reference of our own and no lock held: the sink may wait for
    // LogonUI's thread while that thread is in Advise or UnAdvise, which take the lock.
    ComRef<ICredentialProviderEvents> events;
    UINT_PTR adviseContext = 0;
    {
        std::lock_guard guard(lock_);
        if (events_ != nullptr) {
            events_->AddRef();
            *events.put() = events_;
        }
        adviseContext = adviseContext_;
    }
    // With no sink held, refresh_ stays set and is consumed by the next count query.
    if (!events) {
        Log::error("Credentials changed while not active");
        return;
    }
    events->CredentialsChanged(adviseContext);
}
