#pragma once

#include <windows.h>

// Looks up the id of the "Negotiate" authentication package over an untrusted LSA connection,
// which is opened and closed within the call. Results: S_OK with `package` written; E_INVALIDARG
// for a null `package`; otherwise the failing NTSTATUS as HRESULT_FROM_NT (status | 0x10000000),
// after one error line.
HRESULT retrieveNegotiateAuthPackage(ULONG* package);
