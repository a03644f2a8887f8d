/*
 * Implements the per-tile callbacks by printing one flushed line per call and returning S_OK,
 * without looking at the credential pointer. QueryInterface offers only IUnknown and the tile
 * events interface, and the reference count never frees the object.
 */
#include "tools/logonui_standin/TileEventSink.h"

#include "tools/logonui_standin/Output.h"

HRESULT TileEventSink::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Every other interface gets E_NOINTERFACE with the out pointer cleared, as COM callers
    // expect.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderCredentialEvents)) {
        *object = static_cast<ICredentialProviderCredentialEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The sink lives as long as the stand-in; the count only mirrors what the provider does.
ULONG TileEventSink::AddRef() {
    return ++references_;
}

ULONG TileEventSink::Release() {
    return --references_;
}

// Looks the id up in the map held by reference, so labels filled in after construction are seen;
// an id never described shows as ?.
std::string TileEventSink::label(DWORD field) const {
    const auto found = labels_.find(field);
    return found == labels_.end() ? "?" : found->second;
}

// A null text prints as <null> through narrow, unlike an empty text, which prints as two quotes.
HRESULT TileEventSink::SetFieldString(ICredentialProviderCredential*, DWORD field, LPCWSTR text) {
    printLine("SetFieldString field=" + std::to_string(field) + " label=" + label(field) + " text=\"" +
              narrow(text) + "\"");
    return S_OK;
}

HRESULT TileEventSink::SetFieldState(ICredentialProviderCredential*, DWORD field,
                                     CREDENTIAL_PROVIDER_FIELD_STATE state) {
    // States are printed as their enum values, not as names.
    printLine("SetFieldState field=" + std::to_string(field) + " state=" + std::to_string(state));
    return S_OK;
}

HRESULT TileEventSink::SetFieldInteractiveState(ICredentialProviderCredential*, DWORD field,
                                                CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) {
    printLine("SetFieldInteractiveState field=" + std::to_string(field) + " state=" + std::to_string(state));
    return S_OK;
}

// checked prints as the BOOL's number, 0 or whatever nonzero value the tile passed.
HRESULT TileEventSink::SetFieldCheckbox(ICredentialProviderCredential*, DWORD field, BOOL checked,
                                        LPCWSTR label) {
    printLine("SetFieldCheckbox field=" + std::to_string(field) + " checked=" + std::to_string(checked) +
              " label=\"" + narrow(label) + "\"");
    return S_OK;
}

// Only the field id is printed; the bitmap handle is neither read nor released here.
HRESULT TileEventSink::SetFieldBitmap(ICredentialProviderCredential*, DWORD field, HBITMAP) {
    printLine("SetFieldBitmap field=" + std::to_string(field));
    return S_OK;
}

HRESULT TileEventSink::SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD field, DWORD item) {
    printLine("SetFieldComboBoxSelectedItem field=" + std::to_string(field) +
              " item=" + std::to_string(item));
    return S_OK;
}

HRESULT TileEventSink::DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD field, DWORD item) {
    printLine("DeleteFieldComboBoxItem field=" + std::to_string(field) + " item=" + std::to_string(item));
    return S_OK;
}

HRESULT TileEventSink::AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD field, LPCWSTR item) {
    printLine("AppendFieldComboBoxItem field=" + std::to_string(field) + " item=\"" + narrow(item) + "\"");
    return S_OK;
}

HRESULT TileEventSink::SetFieldSubmitButton(ICredentialProviderCredential*, DWORD field, DWORD adjacentTo) {
    printLine("SetFieldSubmitButton field=" + std::to_string(field) +
              " adjacent=" + std::to_string(adjacentTo));
    return S_OK;
}

// No window is offered: the out pointer, when given, is set to null before E_NOTIMPL so a caller
// never reads an unset handle.
HRESULT TileEventSink::OnCreatingWindow(HWND* window) {
    if (window != nullptr) {
        *window = nullptr;
    }
    return E_NOTIMPL;
}
