#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the transport tests and their peer process agree on.
namespace PeerProtocol {

// Peer output lines carry bytes as lowercase hex.
inline std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t index = 0; index < size; ++index) {
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0F];
    }
    return text;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    return hex(bytes.data(), bytes.size());
}

// The frame the junk writer sends after its junk: marker, id 0x4A4A, size 8, body "TAIL".
inline std::vector<std::uint8_t> junkTrailerFrame() {
    return {0x01, 0x94, 0x29, 0x4A, 0x4A, 0x08, 0x00, 'T', 'A', 'I', 'L'};
}

}  // namespace PeerProtocol
