#include <cstdint>

#include "provider/WideText.h"

// Stand-in for the native build: wchar_t holds whole code points there.
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `text[at]`, advancing `at` past it; an invalid sequence yields the
// replacement character and consumes its first byte only.
char32_t decodeOne(std::string_view text, size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // Lead bytes 0xC2-0xDF start two-byte sequences, 0xE0-0xEF three, 0xF0-0xF4 four.
    const size_t continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (lead < 0xC2 || lead > 0xF4) {
        return kReplacement;
    }
    constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    char32_t value = lead & (0x3F >> continuation);
    if (text.size() - at < continuation) {
        return kReplacement;
    }
    for (size_t i = 0; i < continuation; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[at + i]);
        if ((byte & 0xC0) != 0x80) {
            return kReplacement;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < kMinimum[continuation] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kReplacement;
    }
    at += continuation;
    return value;
}

}  // namespace

std::wstring utf8ToWide(std::string_view text) {
    size_t length = 0;
    for (size_t at = 0; at < text.size(); ++length) {
        decodeOne(text, at);
    }
    std::wstring result(length, L'\0');
    size_t at = 0;
    for (auto& character : result) {
        character = static_cast<wchar_t>(decodeOne(text, at));
    }
    return result;
}
