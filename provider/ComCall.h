#pragma once

#include <windows.h>

#include <exception>
#include <new>

#include "shared/Log.h"

// Runs the body of the COM operation `name` after its debug trace. An exception from inside (a
// failed allocation, a lock the system refused) becomes an HRESULT and one error line: LogonUI
// must never see an exception.
template <typename Body>
HRESULT comCall(const char* name, Body&& body) noexcept {
    Log::debug("Fn %s", name);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Log::error("%s: out of memory", name);
        return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
        Log::error("%s failed: %s", name, error.what());
        return E_UNEXPECTED;
    } catch (...) {
        Log::error("%s failed", name);
        return E_UNEXPECTED;
    }
}

// The answer of an operation this provider does not offer.
inline HRESULT notImplemented(const char* name) noexcept {
    Log::error("Fn %s (NOOP)", name);
    return E_NOTIMPL;
}
