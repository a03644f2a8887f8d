#pragma once

#include <windows.h>
#include <ntsecapi.h>

// The logon of KerbInteractiveUnlockLogon.h on Windows' own structure, for GetSerialization.

// Fills `logon` (written only on success) so its UNICODE_STRINGs point at the three texts, which
// must outlive it. `usageScenario` is the CREDENTIAL_PROVIDER_USAGE_SCENARIO the tile was given.
// Results: S_OK; E_INVALIDARG for a null text or `logon`; HRESULT_FROM_WIN32(
// ERROR_ARITHMETIC_OVERFLOW) for a text of more than 32,767 characters; E_FAIL for a scenario
// other than logon, unlock and credential UI.
HRESULT kerbInteractiveUnlockLogonInit(PCWSTR domain, PCWSTR userName, PCWSTR password,
                                       int usageScenario, KERB_INTERACTIVE_UNLOCK_LOGON* logon);

// Packs `logon` into one CoTaskMemAlloc buffer (64-bit layout, texts as offsets, no
// terminators) for CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION's rgbSerialization and
// cbSerialization. The caller owns the buffer; it holds the password, so a caller that frees it
// instead of handing it to LogonUI wipes it first (SecureZeroMemory, CoTaskMemFree).
// Results: S_OK; E_INVALIDARG for a null out pointer; E_OUTOFMEMORY (nothing written).
HRESULT kerbInteractiveUnlockLogonPack(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, BYTE** buffer,
                                       ULONG* size);
