#pragma once

#include <cstdint>
#include <span>

#include "service/nfc/ApduChannel.h"
#include "service/nfc/TagResults.h"
#include "shared/WipingAllocator.h"

// NFC Forum Type 4 tags through ISO 7816-4 commands: SELECT of the NDEF application, of its
// capability container and of its NDEF file, then READ BINARY or UPDATE BINARY in pieces no larger
// than the container allows. The NDEF file starts with the message's length in two bytes.
namespace Type4Tag {

// A card that has no NDEF application (a contact or bank card answers 6A82) is notNfcForum.
TagReadResult readText(ApduChannel& channel, SecureString& text);

// The length goes to zero first and to the message's length last, so a tag taken away half-way
// reads as empty.
TagWriteResult writeMessage(ApduChannel& channel, std::span<const std::uint8_t> message);

}  // namespace Type4Tag
