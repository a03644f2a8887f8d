/*
 * Declares, when no platform header provides them, the credential provider enums, the two structs
 * the provider fills with CoTaskMemAlloc memory, the COM interfaces LogonUI and the provider call
 * each other through, and their IIDs. The static_asserts after the #endif check whichever
 * definitions are in use. They check four-byte enums, the 64-bit sizes of BOOL, UINT_PTR and
 * NTSTATUS, each struct's size, alignment and offsets, and that each listed interface is a single
 * vtable pointer. Each interface derives from exactly one base, so a method's slot is its position
 * after the base's slots.
 */
#pragma once

// The credential provider interfaces LogonUI uses, declared from their published x64 layout.
// LogonUI calls by vtable slot, so every interface below lists exactly its published methods in
// published order, with no extra virtuals (not even a destructor). The sizes and offsets are
// checked at compile time below; tests check every slot offset and every IID value.
//
// MinGW-w64 10 has no header for these; a toolchain that ships one is used instead.

#include <windows.h>
#include <unknwn.h>
#include <objidl.h>
#include <propidl.h>
#include <propkeydef.h>
#include <shlguid.h>

#include <cstddef>

#if __has_include(<credentialprovider.h>)
#include <credentialprovider.h>
#else

// Values are written out because they cross to LogonUI as plain four-byte numbers.
// CredentialProvider accepts 1 and 2, answers E_NOTIMPL for 3 and 4, and E_INVALIDARG for the
// rest.
enum CREDENTIAL_PROVIDER_USAGE_SCENARIO {
    CPUS_INVALID = 0,
    CPUS_LOGON = 1,
    CPUS_UNLOCK_WORKSTATION = 2,
    CPUS_CHANGE_PASSWORD = 3,
    CPUS_CREDUI = 4,
    CPUS_PLAP = 5,
};

// A field descriptor's cpft holds one of these, read as a four-byte integer at offset 4.
enum CREDENTIAL_PROVIDER_FIELD_TYPE {
    CPFT_INVALID = 0,
    CPFT_LARGE_TEXT = 1,
    CPFT_SMALL_TEXT = 2,
    CPFT_COMMAND_LINK = 3,
    CPFT_EDIT_TEXT = 4,
    CPFT_PASSWORD_TEXT = 5,
    CPFT_TILE_IMAGE = 6,
    CPFT_CHECKBOX = 7,
    CPFT_COMBOBOX = 8,
    CPFT_SUBMIT_BUTTON = 9,
};

enum CREDENTIAL_PROVIDER_FIELD_STATE {
    CPFS_HIDDEN = 0,
    CPFS_DISPLAY_IN_SELECTED_TILE = 1,
    CPFS_DISPLAY_IN_DESELECTED_TILE = 2,
    CPFS_DISPLAY_IN_BOTH = 3,
};

enum CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE {
    CPFIS_NONE = 0,
    CPFIS_READONLY = 1,
    CPFIS_DISABLED = 2,
    CPFIS_FOCUSED = 3,
};

// Written through the first out-parameter of a tile's GetSerialization.
enum CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE {
    CPGSR_NO_CREDENTIAL_NOT_FINISHED = 0,
    CPGSR_NO_CREDENTIAL_FINISHED = 1,
    CPGSR_RETURN_CREDENTIAL_FINISHED = 2,
    CPGSR_RETURN_NO_CREDENTIAL_FINISHED = 3,
};

// Returned with the optional status text of GetSerialization and ReportResult.
enum CREDENTIAL_PROVIDER_STATUS_ICON {
    CPSI_NONE = 0,
    CPSI_ERROR = 1,
    CPSI_WARNING = 2,
    CPSI_SUCCESS = 3,
};

// Flags.
enum CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS {
    // Bits combine with OR, so one field can carry several options: 0x01 | 0x08 gives 0x09.
    CPCFO_NONE = 0x00,
    CPCFO_ENABLE_PASSWORD_REVEAL = 0x01,
    CPCFO_IS_EMAIL_ADDRESS = 0x02,
    CPCFO_ENABLE_TOUCH_KEYBOARD_AUTO_INVOKE = 0x04,
    CPCFO_NUMBERS_ONLY = 0x08,
    CPCFO_SHOW_ENGLISH_KEYBOARD = 0x10,
};

// Flags.
enum CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS {
    // Bits combine with OR, like the field options above.
    CPAO_NONE = 0x0,
    CPAO_EMPTY_LOCAL = 0x1,
    CPAO_EMPTY_CONNECTED = 0x2,
};

// All 32 bits set, so no tile index can equal it; GetCredentialCount reports it when no tile is
// the default.
inline constexpr DWORD CREDENTIAL_PROVIDER_NO_DEFAULT = 0xFFFFFFFF;

// Both are allocated with CoTaskMemAlloc by the provider and freed by LogonUI, pszLabel and
// rgbSerialization included.
struct CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR {
    // dwFieldID and cpft fill bytes 0 to 7, the pointer starts at its natural eight-byte boundary
    // at 8, and the 16-byte GUID fills 16 to 31.
    DWORD dwFieldID;
    CREDENTIAL_PROVIDER_FIELD_TYPE cpft;
    LPWSTR pszLabel;
    GUID guidFieldType;
};

struct CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION {
    // The GUID needs only four-byte alignment, so it follows the ULONG at 4 and ends at 20.
    // cbSerialization then fills 20 to 23, which puts the pointer on an eight-byte boundary at 24
    // with no padding. cbSerialization counts the bytes at rgbSerialization.
    ULONG ulAuthenticationPackage;
    GUID clsidCredentialProvider;
    ULONG cbSerialization;
    BYTE* rgbSerialization;
};

// Declared ahead because the events interface below takes it as a parameter before its definition.
struct ICredentialProviderCredential;

// Implemented by LogonUI: a tile's own sink, given to it in Advise, through which the tile
// changes what one of its fields shows without the tiles being enumerated again.
struct ICredentialProviderCredentialEvents : IUnknown {
    // These ten methods take slots 3 to 12; each call names the tile and the field id it changes.
    virtual HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                    CREDENTIAL_PROVIDER_FIELD_STATE cpfs) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                               CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                     LPCWSTR psz) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                       BOOL bChecked, LPCWSTR pszLabel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                     HBITMAP hbmp) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential* pcpc,
                                                                   DWORD dwFieldID, DWORD dwSelectedItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                              DWORD dwItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                              LPCWSTR pszItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                           DWORD dwAdjacentTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* phwndOwner) = 0;
};

struct ICredentialProviderCredential : IUnknown {
    // Seventeen methods fill slots 3 to 19, Advise first and ReportResult last. Inserting or
    // moving any one shifts every later slot that LogonUI calls.
    virtual HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* pcpce) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnAdvise() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSelected(BOOL* pbAutoLogon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeselected() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                                    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems,
                                                            DWORD* pdwSelectedItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStringValue(DWORD dwFieldID, LPCWSTR psz) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD dwFieldID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                                       CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                                                       LPWSTR* ppszOptionalStatusText,
                                                       CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus,
                                                   LPWSTR* ppszOptionalStatusText,
                                                   CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;
};

// Extends the tile interface, so GetUserSid takes slot 20, right after ReportResult.
struct ICredentialProviderCredential2 : ICredentialProviderCredential {
    // The SID text is freed by the caller with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) = 0;
};

// Derives from IUnknown directly, so GetFieldOptions is slot 3 of a separate vtable reached
// through QueryInterface.
struct ICredentialProviderCredentialWithFieldOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFieldOptions(DWORD fieldID,
                                                      CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS* options) = 0;
};

// Implemented by LogonUI; may be called from any thread.
struct ICredentialProviderEvents : IUnknown {
    // Slot 3; upAdviseContext is the value the provider received in its own Advise, passed back
    // unchanged.
    virtual HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR upAdviseContext) = 0;
};

// Implemented by LogonUI. Strings it hands out are freed by the caller with CoTaskMemFree.
struct ICredentialProviderUser : IUnknown {
    // Slots 3 to 6.
    virtual HRESULT STDMETHODCALLTYPE GetSid(LPWSTR* sid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProviderID(GUID* providerID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* stringValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
};

// Implemented by LogonUI. GetAt hands out a reference the caller releases.
struct ICredentialProviderUserArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetProviderFilter(REFGUID guidProviderToFilterTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAccountOptions(
        CREDENTIAL_PROVIDER_ACCOUNT_OPTIONS* credentialProviderAccountOptions) = 0;
    // GetCount and GetAt take slots 5 and 6, after the filter and option methods;
    // GetCredentialCount calls only these two.
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* userCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD userIndex, ICredentialProviderUser** user) = 0;
};

struct ICredentialProviderSetUserArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray* users) = 0;
};

struct ICredentialProvider : IUnknown {
    // SetUsageScenario is slot 3 and GetCredentialAt slot 10; CredentialProvider overrides all
    // eight in this order.
    virtual HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnAdvise() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* pdwCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD dwIndex,
                                                           CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault,
                                                         BOOL* pbAutoLogonWithDefault) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) = 0;
};

// QISearch and QueryInterface compare these byte for byte, so one wrong byte leaves the interface
// unreachable without breaking the build. inline constexpr gives each a single definition across
// translation units.
inline constexpr IID IID_ICredentialProvider = {
    0xd27c3481, 0x5a1c, 0x45b2, {0x8a, 0xaa, 0xc2, 0x0e, 0xbb, 0xe8, 0x22, 0x9e}};
inline constexpr IID IID_ICredentialProviderCredential = {
    0x63913a93, 0x40c1, 0x481a, {0x81, 0x8d, 0x40, 0x72, 0xff, 0x8c, 0x70, 0xcc}};
inline constexpr IID IID_ICredentialProviderCredential2 = {
    0xfd672c54, 0x40ea, 0x4d6e, {0x9b, 0x49, 0xcf, 0xb1, 0xa7, 0x50, 0x7b, 0xd7}};
inline constexpr IID IID_ICredentialProviderCredentialWithFieldOptions = {
    0xdbc6fb30, 0xc843, 0x49e3, {0xa6, 0x45, 0x57, 0x3e, 0x6f, 0x39, 0x44, 0x6a}};
inline constexpr IID IID_ICredentialProviderEvents = {
    0x34201e5a, 0xa787, 0x41a3, {0xa5, 0xa4, 0xbd, 0x6d, 0xcf, 0x2a, 0x85, 0x4e}};
inline constexpr IID IID_ICredentialProviderCredentialEvents = {
    0xfa6fa76b, 0x66b7, 0x4b11, {0x95, 0xf1, 0x86, 0x17, 0x11, 0x18, 0xe8, 0x16}};
inline constexpr IID IID_ICredentialProviderSetUserArray = {
    0x095c1484, 0x1c0c, 0x4388, {0x9c, 0x6d, 0x50, 0x0e, 0x61, 0xbf, 0x84, 0xbd}};
inline constexpr IID IID_ICredentialProviderUserArray = {
    0x90c119ae, 0x0f18, 0x4520, {0xa1, 0xf1, 0x11, 0x43, 0x66, 0xa4, 0x0f, 0xe8}};
inline constexpr IID IID_ICredentialProviderUser = {
    0x13793285, 0x3ea6, 0x40fd, {0xb4, 0x20, 0x15, 0xf4, 0x7d, 0xa4, 0x1f, 0xbb}};

#endif

// A wrong layout here shifts what LogonUI reads; fail the build rather than the logon screen.
static_assert(sizeof(CREDENTIAL_PROVIDER_USAGE_SCENARIO) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_TYPE) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_STATE) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_STATUS_ICON) == 4);
static_assert(sizeof(CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) == 4);
// These hold only in a 64-bit build: with a four-byte UINT_PTR the pointer offsets checked below
// would also move.
static_assert(sizeof(BOOL) == 4 && sizeof(UINT_PTR) == 8 && sizeof(NTSTATUS) == 4);

// 32 = 4 (dwFieldID) + 4 (cpft) + 8 (pszLabel) + 16 (guidFieldType), with no padding.
static_assert(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR) == 32);
static_assert(alignof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR) == 8);
static_assert(offsetof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR, dwFieldID) == 0);
static_assert(offsetof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR, cpft) == 4);
static_assert(offsetof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR, pszLabel) == 8);
static_assert(offsetof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR, guidFieldType) == 16);

// 32 = 4 + 16 + 4 + 8; the ULONG before the GUID lets cbSerialization end exactly at the pointer's
// eight-byte boundary.
static_assert(sizeof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION) == 32);
static_assert(alignof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION) == 8);
static_assert(offsetof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION, ulAuthenticationPackage) == 0);
static_assert(offsetof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION, clsidCredentialProvider) == 4);
static_assert(offsetof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION, cbSerialization) == 20);
static_assert(offsetof(CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION, rgbSerialization) == 24);

// An interface object is exactly one vtable pointer.
static_assert(sizeof(ICredentialProvider) == 8);
// A data member or a second base with its own vtable would push the size past 8.
static_assert(sizeof(ICredentialProviderCredential2) == 8);
static_assert(sizeof(ICredentialProviderCredentialWithFieldOptions) == 8);
static_assert(sizeof(ICredentialProviderSetUserArray) == 8);
static_assert(sizeof(ICredentialProviderCredentialEvents) == 8);
