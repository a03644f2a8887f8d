/*
 * Implements the COM side of a logon tile that every concrete tile shares, with the concrete tile
 * supplying credentials, texts, logo and failure handling through the pure virtual calls.
 * Reference counting is atomic and starts at the creation reference, and interface lookup goes
 * through QISearch. The event sink is swapped under eventsLock_, and field values are read under
 * fieldsLock_ because the tile's worker rewrites them through refreshInfo. GetSerialization
 * records which card it packed, SetSelected uses that record to ask for automatic logon only for a
 * card not yet packed, and ReportResult turns automatic logon off for good and drops a rejected
 * card.
 */
#include "provider/CredentialInterface.h"

#include <shlwapi.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "provider/ComCall.h"
#include "provider/ComRef.h"
#include "provider/CredentialProvider.h"
#include "provider/KerbInteractiveUnlockLogonWindows.h"
#include "provider/LogoBitmap.h"
#include "provider/LogonStatus.h"
#include "provider/NegotiatePackage.h"
#include "provider/ProviderClassId.h"
#include "shared/EventLog.h"
#include "shared/Log.h"

namespace {

// Two passes: the first call, with no buffer, returns the byte count and the second fills exactly
// that many bytes, so the result has no trailing NUL in its contents (one UTF-16 unit L'é' gives 2
// bytes). Empty input, input longer than the int the API takes, or a failed count all give an
// empty string.
std::string utf8Of(const SecureWideString& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

// The account as Windows was asked to log it on: a user principal name (empty domain) alone,
// anything else after its domain.
std::string accountOf(const CredentialStrings& strings) {
    // With domain L"CORP" and user L"ann" this gives "CORP\\ann"; with an empty domain the name,
    // such as a user principal name, stands alone.
    const std::string user = utf8Of(strings.userName);
    return strings.domain.empty() ? user : utf8Of(strings.domain) + "\\" + user;
}

}  // namespace

// The provider is stored without a reference and is used only by notifyChanged.
CredentialInterface::CredentialInterface(CredentialProvider* provider) : provider_(provider) {}

// Frees the SID from setUser (freeing null is allowed) and releases the sink's reference if
// UnAdvise never ran.
CredentialInterface::~CredentialInterface() {
    CoTaskMemFree(userSid_);
    if (events_ != nullptr) {
        events_->Release();
    }
}

HRESULT CredentialInterface::QueryInterface(REFIID riid, void** object) {
    // QISearch answers IID_IUnknown with the first entry and any interface not listed with
    // E_NOINTERFACE; the null entry ends the table.
    static const QITAB table[] = {
        {&IID_ICredentialProviderCredential,
         static_cast<int>(OFFSETOFCLASS(ICredentialProviderCredential, CredentialInterface))},
        {&IID_ICredentialProviderCredential2,
         static_cast<int>(OFFSETOFCLASS(ICredentialProviderCredential2, CredentialInterface))},
        {&IID_ICredentialProviderCredentialWithFieldOptions,
         static_cast<int>(OFFSETOFCLASS(ICredentialProviderCredentialWithFieldOptions, CredentialInterface))},
        {nullptr, 0},
    };
    return QISearch(this, table, riid, object);
}

ULONG CredentialInterface::AddRef() {
    return ++referenceCount_;
}

ULONG CredentialInterface::Release() {
    // The count is returned from the local because the member is gone once the object deletes
    // itself.
    const ULONG count = --referenceCount_;
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT CredentialInterface::Advise(ICredentialProviderCredentialEvents* events) {
    return comCall("CredentialInterface::Advise", [&] {
        // The new sink is referenced before the old one is released, so advising the same sink
        // twice never lets its count reach zero in between.
        if (events != nullptr) {
            events->AddRef();
        }
        ICredentialProviderCredentialEvents* previous = nullptr;
        {
            std::lock_guard guard(eventsLock_);
            previous = std::exchange(events_, events);
        }
        // Released outside the lock, so whatever the sink's Release runs never runs while
        // eventsLock_ is held.
        if (previous != nullptr) {
            previous->Release();
        }
        return S_OK;
    });
}

HRESULT CredentialInterface::UnAdvise() {
    // A second UnAdvise finds null and releases nothing.
    return comCall("CredentialInterface::UnAdvise", [&] {
        ICredentialProviderCredentialEvents* previous = nullptr;
        {
            std::lock_guard guard(eventsLock_);
            previous = std::exchange(events_, nullptr);
        }
        if (previous != nullptr) {
            previous->Release();
        }
        return S_OK;
    });
}

HRESULT CredentialInterface::SetSelected(BOOL* autoLogon) {
    return comCall("CredentialInterface::SetSelected", [&] {
        if (autoLogon == nullptr) {
            return E_INVALIDARG;
        }
        *autoLogon = autoLogonAllowed_ && holdsUntriedCard() ? TRUE : FALSE;
        return S_OK;
    });
}

bool CredentialInterface::holdsUntriedCard() {
    // Example: card 7 was packed; while the tile still holds card 7 this is false, and after card
    // 8 is tapped it is true. No user name also gives false.
    CredentialStrings strings;
    return getCredentials(strings) && strings.card != serializedCard_;
}

HRESULT CredentialInterface::SetDeselected() {
    return comCall("CredentialInterface::SetDeselected", [] { return S_OK; });
}

HRESULT CredentialInterface::GetFieldState(DWORD fieldId, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                                           CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactiveState) {
    return comCall("CredentialInterface::GetFieldState", [&] {
        if (fieldId >= kFieldCount || state == nullptr || interactiveState == nullptr) {
            return E_INVALIDARG;
        }
        *state = fields_[fieldId].visible ? CPFS_DISPLAY_IN_BOTH : CPFS_HIDDEN;
        *interactiveState = CPFIS_NONE;
        return S_OK;
    });
}

// *text is nulled first so no failure leaves it unset; SHStrDupW hands the caller a
// CoTaskMemAlloc'd copy, made under fieldsLock_ because the worker may be rewriting the value.
HRESULT CredentialInterface::GetStringValue(DWORD fieldId, LPWSTR* text) {
    return comCall("CredentialInterface::GetStringValue", [&] {
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        *text = nullptr;
        if (fieldId >= kFieldCount) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(fieldsLock_);
        return SHStrDupW(fields_[fieldId].value.c_str(), text);
    });
}

// Each call builds a new bitmap that the caller then owns; every valid field id gets the same
// logo.
HRESULT CredentialInterface::GetBitmapValue(DWORD fieldId, HBITMAP* bitmapOut) {
    return comCall("CredentialInterface::GetBitmapValue", [&] {
        if (fieldId >= kFieldCount || bitmapOut == nullptr) {
            return E_INVALIDARG;
        }
        const LogoPixels* pixels = logo();
        if (pixels == nullptr) {
            return E_INVALIDARG;
        }
        const HBITMAP bitmap = createLogoBitmap(*pixels);
        if (bitmap == nullptr) {
            return E_FAIL;
        }
        *bitmapOut = bitmap;
        return S_OK;
    });
}

HRESULT CredentialInterface::GetCheckboxValue(DWORD, BOOL*, LPWSTR*) {
    return notImplemented("CredentialInterface::GetCheckboxValue");
}

HRESULT CredentialInterface::GetSubmitButtonValue(DWORD, DWORD*) {
    return notImplemented("CredentialInterface::GetSubmitButtonValue");
}

HRESULT CredentialInterface::GetComboBoxValueCount(DWORD, DWORD*, DWORD*) {
    return notImplemented("CredentialInterface::GetComboBoxValueCount");
}

HRESULT CredentialInterface::GetComboBoxValueAt(DWORD, DWORD, LPWSTR*) {
    return notImplemented("CredentialInterface::GetComboBoxValueAt");
}

HRESULT CredentialInterface::SetStringValue(DWORD, LPCWSTR) {
    return notImplemented("CredentialInterface::SetStringValue");
}

HRESULT CredentialInterface::SetCheckboxValue(DWORD, BOOL) {
    return notImplemented("CredentialInterface::SetCheckboxValue");
}

HRESULT CredentialInterface::SetComboBoxSelectedValue(DWORD, DWORD) {
    return notImplemented("CredentialInterface::SetComboBoxSelectedValue");
}

HRESULT CredentialInterface::CommandLinkClicked(DWORD) {
    return notImplemented("CredentialInterface::CommandLinkClicked");
}

HRESULT CredentialInterface::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                              CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                              LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) {
    return comCall("CredentialInterface::GetSerialization", [&] {
        Log::info("Query credentials");
        if (response == nullptr || serialization == nullptr) {
            return E_INVALIDARG;
        }
        *response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        if (statusText != nullptr) {
            *statusText = nullptr;
        }
        if (statusIcon != nullptr) {
            *statusIcon = CPSI_NONE;
        }
        *serialization = CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION{};

        CredentialStrings strings;
        if (!getCredentials(strings)) {
            return E_UNEXPECTED;
        }
        // Recorded before packing, so even a failed pack counts this card as tried and SetSelected
        // will not start another automatic logon with it.
        serializedCard_ = strings.card;
        serializedUser_ = accountOf(strings);
        KERB_INTERACTIVE_UNLOCK_LOGON logon{};
        HRESULT result = kerbInteractiveUnlockLogonInit(strings.domain.c_str(), strings.userName.c_str(),
                                                        strings.password.c_str(), usageScenario_, &logon);
        if (FAILED(result)) {
            return result;
        }
        // From here on the packed buffer is the caller's, even when the package lookup below
        // fails.
        result = kerbInteractiveUnlockLogonPack(logon, &serialization->rgbSerialization,
                                                &serialization->cbSerialization);
        if (FAILED(result)) {
            return result;
        }
        ULONG package = 0;
        result = retrieveNegotiateAuthPackage(&package);
        if (FAILED(result)) {
            return result;
        }
        serialization->ulAuthenticationPackage = package;
        const HRESULT parsed = CLSIDFromString(kProviderClassIdText, &serialization->clsidCredentialProvider);
        // A bad class id is only logged; the serialization is still returned as finished.
        if (parsed != S_OK) {
            Log::error("Failed to parse CLSID: %i", static_cast<int>(parsed));
        }
        *response = CPGSR_RETURN_CREDENTIAL_FINISHED;
        return S_OK;
    });
}

HRESULT CredentialInterface::ReportResult(NTSTATUS status, NTSTATUS, LPWSTR*, CREDENTIAL_PROVIDER_STATUS_ICON*) {
    return comCall("CredentialInterface::ReportResult", [&] {
        // Cleared on every result, success or not, so SetSelected never asks for automatic logon
        // again.
        autoLogonAllowed_ = false;
        // Each automatic retry of a rejected card would count toward the account's lockout. Only
        // the card that was tried is dropped: one tapped since then has not been tried yet.
        if (status != 0) {
            const auto code = static_cast<unsigned>(status);
            const char* meaning = logonStatusMeaning(code);
            if (meaning != nullptr) {
                Log::error("Logon of %s failed: 0x%08X (%s)", serializedUser_.c_str(), code, meaning);
            } else {
                Log::error("Logon of %s failed: 0x%08X", serializedUser_.c_str(), code);
            }
            char number[16] = {};
            // Example: status 0x1 prints "0x00000001", which with its NUL takes 11 of the 16
            // bytes.
            std::snprintf(number, sizeof number, "0x%08X", code);
            EventLog::report(EventLog::Event::tileLogonFailed,
                             {serializedUser_, number,
                              meaning != nullptr ? meaning : "no plain meaning known"});
            // Drops only the card that was tried; the concrete tile keeps a newer card that came
            // in since.
            dropCard(serializedCard_);
            logonFailed(serializedUser_, code);
        }
        return S_OK;
    });
}

// *sid is always left null; the call reports S_OK when setUser got a SID and E_UNEXPECTED when it
// did not.
HRESULT CredentialInterface::GetUserSid(LPWSTR* sid) {
    return comCall("CredentialInterface::GetUserSid", [&] {
        if (sid == nullptr) {
            return E_INVALIDARG;
        }
        *sid = nullptr;
        if (userSid_ == nullptr) {
            Log::error("Missing user info");
            return E_UNEXPECTED;
        }
        return S_OK;
    });
}

HRESULT CredentialInterface::GetFieldOptions(DWORD fieldId, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) {
    return comCall("CredentialInterface::GetFieldOptions", [&] {
        // Every valid field gets no options.
        if (fieldId >= kFieldCount || options == nullptr) {
            return E_INVALIDARG;
        }
        *options = CPCFO_NONE;
        return S_OK;
    });
}

void CredentialInterface::setUser(ICredentialProviderUser* user) {
    LPWSTR sid = nullptr;
    // `user` must not be null and gains no reference here.
    const HRESULT result = user->GetSid(&sid);
    // The previous SID is freed before being replaced; a failed GetSid leaves null, which
    // GetUserSid then reports.
    CoTaskMemFree(userSid_);
    userSid_ = SUCCEEDED(result) ? sid : nullptr;
    if (FAILED(result)) {
        Log::error("Failed to get user SID");
    }
    std::lock_guard guard(fieldsLock_);
    updateStrings(fields_);
}

void CredentialInterface::refreshInfo() {
    std::wstring text;
    {
        std::lock_guard guard(fieldsLock_);
        // The old information line is kept to compare, so an unchanged line causes no sink call.
        const std::wstring before = fields_[kInfoField].value;
        updateStrings(fields_);
        if (fields_[kInfoField].value == before) {
            return;
        }
        // Copied so the text can be used after fieldsLock_ is released.
        text = fields_[kInfoField].value;
    }
    ComRef<ICredentialProviderCredentialEvents> events;
    {
        std::lock_guard guard(eventsLock_);
        if (events_ != nullptr) {
            // The sink gets its own reference under the lock, so an UnAdvise during the call below
            // cannot free it; the ComRef releases it when the method returns.
            events_->AddRef();
            *events.put() = events_;
        }
    }
    // Without a sink LogonUI reads the new text when it next enumerates the tiles.
    if (events) {
        events->SetFieldString(this, kInfoField, text.c_str());
    }
}

void CredentialInterface::notifyChanged() {
    // Forwards to the provider; per the header, callers hold no tile lock here.
    provider_->credentialsChanged();
}
