/*
 * Holds an untrusted LSA connection and deregisters it on destruction.
 */
#include "provider/LsaConnection.h"

LsaConnection::~LsaConnection() {
    if (handle_ != nullptr) {
        LsaDeregisterLogonProcess(handle_);
    }
}

NTSTATUS LsaConnection::connect() {
    HANDLE handle = nullptr;
    const NTSTATUS status = LsaConnectUntrusted(&handle);
    // The handle is kept only on success, so a failure leaves nothing to deregister.
    if (status == 0) {
        handle_ = handle;
    }
    return status;
}
