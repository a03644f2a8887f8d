/*
 * Converts bytes to standard padded base64 and back. Decoding refuses any text an encoder would
 * not have printed, so each byte string has exactly one accepted text. Both directions work on
 * 24-bit values: three bytes become four six-bit letters.
 */
#include "service/cards/StrictBase64.h"

#include <algorithm>
#include <cstddef>

#include "service/cards/Base64Alphabet.h"

namespace StrictBase64 {

SecureString encode(std::span<const std::uint8_t> bytes) {
    SecureString text;
    // Four characters for every started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (count > 1) {
            value |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        }
        if (count > 2) {
            value |= bytes[i + 2];
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // Letter j takes the six bits starting at bit 23 - 6j, and a group of count bytes
            // fills count + 1 letters before padding. For example, the byte 0x41 gives the value
            // 0x410000, whose letters 16 and 16 print as "QQ==".
            text += j <= count ? Base64Alphabet::kLetters[(value >> (18 - 6 * j)) & 0x3FU] : '=';
        }
    }
    return text;
}

bool decode(std::string_view text, SecureBytes& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    // The result is built in a local, so `bytes` stays empty on any refusal; an empty text gives
    // no bytes and true.
    SecureBytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        // Padding: "xx==" or "xxx=" in the last group only.
        std::size_t padding = 0;
        if (last && text[group + 3] == '=') {
            padding = text[group + 2] == '=' ? 2 : 1;
        }
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4 - padding; ++j) {
            const int index = Base64Alphabet::indexOf(text[group + j]);
            if (index < 0) {
                return false;
            }
            value |= static_cast<std::uint32_t>(index) << (18 - 6 * j);
        }
        // Bits an encoder leaves zero beside the padding.
        if ((padding == 1 && (value & 0xFFU) != 0) || (padding == 2 && (value & 0xFFFFU) != 0)) {
            // In "QR==" the letter R (17) puts 0x11000 into the value, whose low 16 bits are not
            // zero, so the text is refused; "QQ==" passes and gives the one byte 0x41.
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(value >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(value));
        }
    }
    bytes = std::move(out);
    return true;
}

}  // namespace StrictBase64
