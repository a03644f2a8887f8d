#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shared/WipingAllocator.h"

// The payload of an NFC Forum Text record: a status byte (bit 7 set for UTF-16, the low six bits
// the length of the language code), the language code, then the text.
namespace NdefTextPayload {

// The text in UTF-8. False (and `text` empty) for a payload too short for its language code, text
// that is not valid UTF-8, or UTF-16 of odd length or with an unpaired surrogate. UTF-16 without a
// byte order mark is big-endian.
bool decode(std::span<const std::uint8_t> payload, SecureString& text);

// A UTF-8 payload with the language "en".
SecureBytes encode(std::string_view text);

}  // namespace NdefTextPayload
