/*
 * Finds the Negotiate package id by connecting to the LSA and looking up the name, turning any
 * failing NTSTATUS into an HRESULT. A process-wide function slot, swapped by
 * ScopedNegotiateLookup, can answer instead.
 */
#include "provider/NegotiatePackage.h"

#include <utility>

#include "provider/LsaConnection.h"
#include "shared/Log.h"

namespace {

HRESULT hresultFromNt(NTSTATUS status) {
    // Sets the facility bit: 0xC0000022 becomes 0xD0000022.
    return static_cast<HRESULT>(static_cast<ULONG>(status) | 0x10000000UL);
}

// A function-local static, built on first use and shared by every call.
std::function<HRESULT(ULONG*)>& lookupOverride() {
    static std::function<HRESULT(ULONG*)> lookup;
    return lookup;
}

}  // namespace

// Keeps the replaced lookup so that nested scopes restore in reverse order.
ScopedNegotiateLookup::ScopedNegotiateLookup(std::function<HRESULT(ULONG* package)> lookup)
    : previous_(std::exchange(lookupOverride(), std::move(lookup))) {}

ScopedNegotiateLookup::~ScopedNegotiateLookup() {
    lookupOverride() = std::move(previous_);
}

HRESULT retrieveNegotiateAuthPackage(ULONG* package) {
    if (package == nullptr) {
        return E_INVALIDARG;
    }
    if (lookupOverride()) {
        return lookupOverride()(package);
    }
    // Deregistered when it goes out of scope, on every return path below.
    LsaConnection connection;
    if (const NTSTATUS status = connection.connect(); status != 0) {
        const HRESULT result = hresultFromNt(status);
        Log::error("Unable to connect to the LSA: 0x%08lx", static_cast<unsigned long>(result));
        return result;
    }
    char name[] = "Negotiate";
    LSA_STRING packageName{};
    // Length leaves out the terminating null that sizeof counts; MaximumLength includes it.
    packageName.Length = sizeof(name) - 1;
    packageName.MaximumLength = sizeof(name);
    packageName.Buffer = name;
    // `package` is written only after a successful lookup.
    ULONG id = 0;
    if (const NTSTATUS status = LsaLookupAuthenticationPackage(connection.get(), &packageName, &id);
        status != 0) {
        const HRESULT result = hresultFromNt(status);
        Log::error("Unable to find the Negotiate package: 0x%08lx", static_cast<unsigned long>(result));
        return result;
    }
    *package = id;
    return S_OK;
}
