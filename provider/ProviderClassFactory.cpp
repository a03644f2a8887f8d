/*
 * Implements the COM class factory and the module's exports. DllGetClassObject checks the
 * requested class id against the provider's own, creates a factory and queries it for the wanted
 * interface. The factory's CreateInstance refuses aggregation and hands the rest to
 * CredentialProvider::create. LockServer moves a module-wide lock count, and DllCanUnloadNow reads
 * that count.
 */
#include "provider/ProviderClassFactory.h"

#include <objbase.h>
#include <shlwapi.h>

#include <new>

#include "provider/ComCall.h"
#include "provider/CredentialProvider.h"
#include "provider/ProviderClassId.h"
#include "shared/Log.h"

namespace {

// Atomic, so LockServer calls arriving on several threads count correctly.
std::atomic<LONG> moduleLocks{0};

}  // namespace

void DllAddRef() {
    Log::debug("Fn %s", "DllAddRef");
    ++moduleLocks;
}

void DllRelease() {
    Log::debug("Fn %s", "DllRelease");
    --moduleLocks;
}

LONG moduleLockCount() {
    return moduleLocks.load();
}

HRESULT ProviderClassFactory::QueryInterface(REFIID riid, void** object) {
    // QISearch stops at the null entry and answers IID_IUnknown with the first entry.
    static const QITAB table[] = {
        {&IID_IClassFactory, static_cast<int>(OFFSETOFCLASS(IClassFactory, ProviderClassFactory))},
        {nullptr, 0},
    };
    return QISearch(this, table, riid, object);
}

ULONG ProviderClassFactory::AddRef() {
    // The count starts at 1, so a new factory is owned by the code that created it.
    return static_cast<ULONG>(++referenceCount_);
}

ULONG ProviderClassFactory::Release() {
    // The decremented value is kept in a local, so nothing in the object is read after delete.
    const LONG count = --referenceCount_;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT ProviderClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    return comCall("ProviderClassFactory::CreateInstance", [&] {
        if (outer != nullptr) {
            // Clears the out pointer so that a caller who checks it sees null on refusal.
            if (object != nullptr) {
                *object = nullptr;
            }
            return CLASS_E_NOAGGREGATION;
        }
        return CredentialProvider::create(riid, object);
    });
}

HRESULT ProviderClassFactory::LockServer(BOOL lock) {
    return comCall("ProviderClassFactory::LockServer", [&] {
        if (lock) {
            DllAddRef();
        } else {
            DllRelease();
        }
        return S_OK;
    });
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object) {
    return comCall("DllGetClassObject", [&] {
        Log::debug("Fn %s", "CClassFactory_CreateInstance");
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        CLSID providerClassId{};
        const HRESULT parsed = CLSIDFromString(kProviderClassIdText, &providerClassId);
        if (parsed != S_OK) {
            // A parse failure is only logged; the comparison below still decides the result.
            Log::error("Failed to parse CLSID: %i", static_cast<int>(parsed));
        }
        if (!IsEqualCLSID(classId, providerClassId)) {
            return CLASS_E_CLASSNOTAVAILABLE;
        }
        auto* factory = new (std::nothrow) ProviderClassFactory;
        if (factory == nullptr) {
            return E_OUTOFMEMORY;
        }
        // On success, QueryInterface adds its own reference. Releasing the creation reference then
        // leaves the caller as the only owner, or deletes the factory if the query failed.
        const HRESULT result = factory->QueryInterface(riid, object);
        factory->Release();
        return result;
    });
}

STDAPI DllCanUnloadNow() {
    Log::debug("Fn %s", "DllCanUnloadNow");
    // S_FALSE while any LockServer(TRUE) is still unmatched.
    return moduleLockCount() > 0 ? S_FALSE : S_OK;
}
