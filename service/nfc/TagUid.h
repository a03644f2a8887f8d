#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/nfc/ApduChannel.h"

// The tag's unique id as the PC/SC reader reports it (GET DATA, FF CA). Not a secret: it is
// printed to tell written cards apart.
namespace TagUid {

// False when the card did not answer, or answered an error or nothing.
bool read(ApduChannel& channel, std::vector<std::uint8_t>& uid);

// "7-byte UID 04:A1:B2:C3:D4:E5:F6".
std::string describe(const std::vector<std::uint8_t>& uid);

}  // namespace TagUid
