#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shared/WipingAllocator.h"

// Standard base64 as other tools write it, read strictly: a text that is not exactly what an
// encoder would print for some bytes is refused, so one card or key has one text only. Unlike
// PayloadCodec's lenient reader, which legacy cards need.
namespace StrictBase64 {

// Standard alphabet, '=' padding to a multiple of 4 characters, no line breaks.
SecureString encode(std::span<const std::uint8_t> bytes);

// False, with `bytes` emptied, for any character outside the alphabet (whitespace included), a
// length that is not a multiple of 4, padding anywhere but the end, or padding bits that are set.
bool decode(std::string_view text, SecureBytes& bytes);

}  // namespace StrictBase64
