/*
 * Converts NFC Text record payloads to UTF-8 text and back. `decode` reads the status byte and
 * skips the language code. UTF-16 content goes through `utf16ToUtf8`, which builds each code point
 * and writes it out through `appendUtf8`. UTF-8 content is copied only after `isUtf8` accepts it.
 * `encode` always writes UTF-8 with the language "en".
 */
#include "service/nfc/NdefTextPayload.h"

#include <cstddef>

namespace {

constexpr std::uint8_t kUtf16Flag = 0x80;
constexpr std::uint8_t kLanguageLengthMask = 0x3F;

// The callers only pass code points up to U+10FFFF that are not surrogates, so one to four bytes
// cover every case: U+00E9 becomes C3 A9.
void appendUtf8(char32_t code, SecureString& text) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint8_t lead = bytes[index];
        std::size_t extra = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        // After the lead byte, `extra` more bytes are needed. With C3 as the last byte, 1 <= 1 and
        // the sequence is rejected as cut short.
        if (bytes.size() - index <= extra) {
            return false;
        }
        for (std::size_t next = 1; next <= extra; ++next) {
            const std::uint8_t byte = bytes[index + next];
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        // The `smallest` bound refuses overlong forms: C0 80 decodes to 0, below 0x80. The upper
        // bound refuses leads F5 to F7, which pass the mask but exceed U+10FFFF.
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        index += extra + 1;
    }
    return true;
}

bool utf16ToUtf8(std::span<const std::uint8_t> bytes, SecureString& text) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    bool bigEndian = true;
    // A byte order mark is consumed and chooses the byte order. Without one the text is read
    // big-endian. The odd-length check above already ran on the bytes including any mark.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false;
        bytes = bytes.subspan(2);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bytes = bytes.subspan(2);
    }
    const auto unit = [&](std::size_t index) -> char32_t {
        const std::uint8_t first = bytes[2 * index];
        const std::uint8_t second = bytes[2 * index + 1];
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t index = 0; index < units; ++index) {
        char32_t code = unit(index);
        // A low surrogate may only follow a high one; met on its own it fails the whole payload.
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (index + 1 == units) {
                return false;
            }
            const char32_t low = unit(++index);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(code, text);
    }
    return true;
}

}  // namespace

namespace NdefTextPayload {

bool decode(std::span<const std::uint8_t> payload, SecureString& text) {
    text.clear();
    if (payload.empty()) {
        return false;
    }
    // The low six bits give the language length; bit 6 is not looked at. Payload 02 'e' 'n' 'h'
    // 'i' skips three bytes and gives "hi".
    const std::size_t languageLength = payload[0] & kLanguageLengthMask;
    if (payload.size() - 1 < languageLength) {
        return false;
    }
    const std::span<const std::uint8_t> content = payload.subspan(1 + languageLength);
    bool decoded = false;
    // `utf16ToUtf8` may have appended part of the text before failing, so the clear below also
    // removes that partial text.
    if (payload[0] & kUtf16Flag) {
        decoded = utf16ToUtf8(content, text);
    } else if (isUtf8(content)) {
        text.assign(reinterpret_cast<const char*>(content.data()), content.size());
        decoded = true;
    }
    if (!decoded) {
        text.clear();
    }
    return decoded;
}

SecureBytes encode(std::string_view text) {
    static constexpr char kLanguage[] = "en";
    SecureBytes payload;
    payload.reserve(1 + 2 + text.size());
    // The status byte is 2: UTF-8, with a two-byte language code. The text is copied as given,
    // without a UTF-8 check.
    payload.push_back(static_cast<std::uint8_t>(sizeof(kLanguage) - 1));
    payload.insert(payload.end(), kLanguage, kLanguage + sizeof(kLanguage) - 1);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

}  // namespace NdefTextPayload
