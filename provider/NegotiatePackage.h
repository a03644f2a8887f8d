#pragma once

#include <windows.h>

#include <functional>

// Looks up the id of the "Negotiate" authentication package over an untrusted LSA connection,
// which is opened and closed within the call. Results: S_OK with `package` written; E_INVALIDARG
// for a null `package`; otherwise the failing NTSTATUS as HRESULT_FROM_NT (status | 0x10000000),
// after one error line.
HRESULT retrieveNegotiateAuthPackage(ULONG* package);

// Test seam: while one exists, retrieveNegotiateAuthPackage gives the answer of `lookup` (called
// with a non-null `package`) instead of asking the LSA, which has no such package under Wine.
// Not for use while another thread serializes.
class ScopedNegotiateLookup {
public:
    explicit ScopedNegotiateLookup(std::function<HRESULT(ULONG* package)> lookup);
    ~ScopedNegotiateLookup();
    ScopedNegotiateLookup(const ScopedNegotiateLookup&) = delete;
    ScopedNegotiateLookup& operator=(const ScopedNegotiateLookup&) = delete;

private:
    std::function<HRESULT(ULONG*)> previous_;
};
