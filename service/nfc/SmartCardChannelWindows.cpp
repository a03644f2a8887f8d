/*
 * Sends one command to the connected card with SCardTransmit into a buffer of the largest short
 * answer. It then splits the answer into data and the status word taken from its last two bytes.
 */
#include "service/nfc/SmartCardChannel.h"

namespace {

// The longest answer to a short command: 256 data bytes and the status word.
constexpr DWORD kMaxResponse = 258;

}  // namespace

bool SmartCardChannel::transmit(std::span<const std::uint8_t> command, ApduResponse& response) {
    response.data.assign(kMaxResponse, 0);
    response.status = 0;
    DWORD received = kMaxResponse;
    // Any protocol other than T=1 is sent with the T=0 request header.
    const SCARD_IO_REQUEST* const pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG result = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      response.data.data(), &received);
    if (result != SCARD_S_SUCCESS || received < 2 || received > kMaxResponse) {
        // An answer too short to hold a status word counts as a communication error, even when
        // SCardTransmit itself succeeded. The status stays 0 and the data empty.
        lastError_ = result != SCARD_S_SUCCESS ? result : SCARD_F_COMM_ERROR;
        response.data.clear();
        return false;
    }
    // The last two bytes form the status: an answer ending 90 00 gives 0x9000 and two fewer data
    // bytes.
    response.status = static_cast<std::uint16_t>(response.data[received - 2] << 8 | response.data[received - 1]);
    response.data.resize(received - 2);
    return true;
}
