#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <string>

#include "provider/CredentialProviderInterfaces.h"

// The sink the stand-in gives each tile in Advise, as LogonUI does. The tile calls it from its own
// thread when it changes a field; the stand-in prints each change at once, as one line:
//   SetFieldString field=<id> label=<label> text="<text>"
// so that tests and the demo see every text the tile shows, also between enumerations.
class TileEventSink final : public ICredentialProviderCredentialEvents {
public:
    // `labels`: the field labels by id, as the provider described them; kept by reference.
    explicit TileEventSink(const std::map<DWORD, std::string>& labels) : labels_(labels) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential* credential, DWORD field,
                                            CREDENTIAL_PROVIDER_FIELD_STATE state) override;
    HRESULT STDMETHODCALLTYPE
    SetFieldInteractiveState(ICredentialProviderCredential* credential, DWORD field,
                             CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) override;
    HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential* credential, DWORD field,
                                             LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential* credential, DWORD field,
                                               BOOL checked, LPCWSTR label) override;
    HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential* credential, DWORD field,
                                             HBITMAP bitmap) override;
    HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential* credential,
                                                           DWORD field, DWORD item) override;
    HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential* credential, DWORD field,
                                                      DWORD item) override;
    HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential* credential, DWORD field,
                                                      LPCWSTR item) override;
    HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential* credential, DWORD field,
                                                   DWORD adjacentTo) override;
    HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* window) override;

private:
    std::string label(DWORD field) const;

    std::atomic<ULONG> references_{1};
    const std::map<DWORD, std::string>& labels_;
};
