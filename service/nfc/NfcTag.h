#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "service/nfc/ApduChannel.h"
#include "service/nfc/TagResults.h"
#include "shared/WipingAllocator.h"

// A card on a PC/SC reader as an NFC Forum tag, whichever its type. A reader announces a
// contactless storage card (Type 2 tags among them) with the ATR the PC/SC standard builds for it,
// which carries the standard's registered application provider id; every other card is asked for
// the Type 4 NDEF application, which contact cards and bank cards do not have.
namespace NfcTag {

enum class Kind { type2, type4 };

Kind kindOf(std::span<const std::uint8_t> atr);

// The text of the tag's first text record (UTF-8, in `text`); never logged by this layer.
TagReadResult readText(ApduChannel& channel, std::span<const std::uint8_t> atr, SecureString& text);

// Writes `text` as a message of one text record (language "en").
TagWriteResult writeText(ApduChannel& channel, std::span<const std::uint8_t> atr, std::string_view text);

}  // namespace NfcTag
