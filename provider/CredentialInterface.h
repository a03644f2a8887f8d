#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "provider/CredentialProviderInterfaces.h"
#include "provider/CredentialStrings.h"
#include "provider/FieldTable.h"
#include "provider/LogoPixels.h"

class CredentialProvider;

// A tile of the provider: the generic COM side of a credential over a FieldTable. A concrete tile
// supplies the credentials, the texts and the logo. LogonUI calls every COM operation on its one
// apartment thread; the concrete tile guards what other threads change.
//
// The provider keeps the creation reference for good, so a tile lives until the process ends.
class CredentialInterface : public ICredentialProviderCredential2,
                            public ICredentialProviderCredentialWithFieldOptions {
public:
    explicit CredentialInterface(CredentialProvider* provider);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ICredentialProviderCredential
    HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* events) override;
    HRESULT STDMETHODCALLTYPE UnAdvise() override;
    HRESULT STDMETHODCALLTYPE SetSelected(BOOL* autoLogon) override;
    HRESULT STDMETHODCALLTYPE SetDeselected() override;
    HRESULT STDMETHODCALLTYPE GetFieldState(DWORD fieldId, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                                            CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactiveState) override;
    HRESULT STDMETHODCALLTYPE GetStringValue(DWORD fieldId, LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD fieldId, HBITMAP* bitmap) override;
    HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD fieldId, BOOL* checked, LPWSTR* label) override;
    HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD fieldId, DWORD* adjacentTo) override;
    HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD fieldId, DWORD* count, DWORD* selected) override;
    HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD fieldId, DWORD item, LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE SetStringValue(DWORD fieldId, LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD fieldId, BOOL checked) override;
    HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD fieldId, DWORD selected) override;
    HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD fieldId) override;
    // Packs the current credentials as an interactive logon (logon scenario) or a workstation
    // unlock (unlock scenario) for the "Negotiate" package. The buffer is CoTaskMemAlloc'd and
    // belongs to the caller as soon as it is filled, also when the package lookup then fails.
    HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                                               CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization,
                                               LPWSTR* statusText,
                                               CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;
    HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS status, NTSTATUS substatus, LPWSTR* statusText,
                                           CREDENTIAL_PROVIDER_STATUS_ICON* statusIcon) override;

    // ICredentialProviderCredential2
    HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) override;

    // ICredentialProviderCredentialWithFieldOptions
    HRESULT STDMETHODCALLTYPE GetFieldOptions(DWORD fieldId,
                                              CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) override;

    virtual ~CredentialInterface();

    // The current credentials; true when they hold a user name.
    virtual bool getCredentials(CredentialStrings& strings) = 0;
    // Writes the title and info values of `fields`.
    virtual void updateStrings(FieldTable& fields) = 0;
    // The tile image's pixels, valid for the life of the process; null, after an error line, if
    // there is no image or it does not decode.
    virtual const LogoPixels* logo() = 0;
    // Forgets the held credentials.
    virtual void dropCredentials() = 0;
    // Forgets the held credentials if they still come from card `card` (CredentialStrings::card),
    // so a rejected card is not offered again while a newer card is kept.
    virtual void dropCard(std::uint64_t card) = 0;
    // Windows refused the logon of `account` ("DOMAIN\\user") with NTSTATUS `status`: the tile
    // says so. Called on LogonUI's thread; the tile's own thread shows it.
    virtual void logonFailed(const std::string& account, std::uint32_t status) = 0;

    // True while the tile holds a card that LogonUI has not been given yet. A card makes one
    // automatic logon: LogonUI counts the tiles again whenever the tile changes (the service going
    // away, for one), and a card it was already given would otherwise be logged on again.
    bool holdsUntriedCard();

    // Takes the SID of `user` (LogonUI's first user) and refreshes the texts, even if the SID
    // cannot be had. Called on LogonUI's thread.
    void setUser(ICredentialProviderUser* user);
    // Tells the provider that this tile changed; called without any tile lock held.
    void notifyChanged();
    // Takes the texts again (updateStrings) and, when the information line changed, shows the new
    // one through the sink LogonUI gave this tile in Advise, called with a reference of its own
    // and no lock held. Only the tile's worker calls it, so the sink hears the changes in order.
    void refreshInfo();

    void setUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) { usageScenario_ = scenario; }
    CREDENTIAL_PROVIDER_USAGE_SCENARIO usageScenario() const { return usageScenario_; }

private:
    std::atomic<CREDENTIAL_PROVIDER_USAGE_SCENARIO> usageScenario_{CPUS_INVALID};  // the worker reads it too
    std::atomic<ULONG> referenceCount_{1};
    LPWSTR userSid_ = nullptr;  // CoTaskMemAlloc'd by the user object
    std::mutex fieldsLock_;     // guards the values of fields_: the worker refreshes them too
    FieldTable fields_ = makeFieldTable();
    std::mutex eventsLock_;  // guards events_
    ICredentialProviderCredentialEvents* events_ = nullptr;  // from Advise to UnAdvise, with a reference
    CredentialProvider* provider_;
    bool autoLogonAllowed_ = true;
    std::uint64_t serializedCard_ = 0;  // the card of the last serialization; 0 for none
    std::string serializedUser_;        // its user as Windows got it, "DOMAIN\\user", for the log
};
