#pragma once

#include <windows.h>
#include <ntsecapi.h>

// Owns an untrusted connection to the local security authority and deregisters it when dropped.
class LsaConnection {
public:
    LsaConnection() = default;
    ~LsaConnection();
    LsaConnection(const LsaConnection&) = delete;
    LsaConnection& operator=(const LsaConnection&) = delete;

    // LsaConnectUntrusted; the failing status, or 0.
    NTSTATUS connect();
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};
