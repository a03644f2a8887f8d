#pragma once

#include <windows.h>
#include <winscard.h>

#include "service/nfc/ApduChannel.h"

// The ApduChannel of a connected card: each command goes through SCardTransmit under the
// protocol the connection chose. The connection must outlive the channel.
class SmartCardChannel : public ApduChannel {
public:
    SmartCardChannel(SCARDHANDLE card, DWORD protocol) : card_(card), protocol_(protocol) {}

    bool transmit(std::span<const std::uint8_t> command, ApduResponse& response) override;

    // The result of the last SCardTransmit that failed (SCARD_S_SUCCESS before any), for the
    // caller's log line.
    LONG lastError() const { return lastError_; }

private:
    SCARDHANDLE card_;
    DWORD protocol_;
    LONG lastError_ = SCARD_S_SUCCESS;
};
