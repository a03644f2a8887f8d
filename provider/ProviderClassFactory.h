#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

// The class factory of the credential provider. Each CreateInstance builds a new, independent
// provider. The module's DllGetClassObject hands these out; DllCanUnloadNow answers from the
// module lock count, which only LockServer changes.
class ProviderClassFactory final : public IClassFactory {
public:
    ProviderClassFactory() = default;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IClassFactory
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~ProviderClassFactory() = default;

    std::atomic<LONG> referenceCount_{1};
};

// The module lock count: LockServer(TRUE) adds one, LockServer(FALSE) takes one away.
void DllAddRef();
void DllRelease();
LONG moduleLockCount();
