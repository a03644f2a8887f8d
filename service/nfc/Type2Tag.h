#pragma once

#include <cstdint>
#include <span>

#include "service/nfc/ApduChannel.h"
#include "service/nfc/TagResults.h"
#include "shared/WipingAllocator.h"

// NFC Forum Type 2 tags (the NTAG and Ultralight family) through a PC/SC reader's storage-card
// commands: the capability container on page 3, the data area from page 4 on, read 16 bytes at a
// time and written a 4-byte page at a time.
namespace Type2Tag {

// Reads the data area up to the end of the NDEF block, never past the size the capability
// container gives, and takes the message's first text record.
TagReadResult readText(ApduChannel& channel, SecureString& text);

// Writes `message` as the data area's NDEF block. The block's first page goes first with a length
// of zero and last with the real one, so a tag taken away half-way reads as empty, not as a mix
// of two messages.
TagWriteResult writeMessage(ApduChannel& channel, std::span<const std::uint8_t> message);

}  // namespace Type2Tag
