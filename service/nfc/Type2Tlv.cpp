/*
 * Walks and builds the TLV blocks of a Type 2 data area. findNdef steps over NULL bytes and other
 * blocks by their lengths and reports where it stopped, so it can be called again once more bytes
 * are read. ndefArea builds the bytes Type2Tag writes, and headerSize gives the header length both
 * sides use.
 */
#include "service/nfc/Type2Tlv.h"

namespace {

constexpr std::uint8_t kNull = 0x00;
constexpr std::uint8_t kNdef = 0x03;
constexpr std::uint8_t kTerminator = 0xFE;
constexpr std::uint8_t kThreeByteLength = 0xFF;

}  // namespace

namespace Type2Tlv {

Location findNdef(std::span<const std::uint8_t> area) {
    std::size_t offset = 0;
    while (offset < area.size()) {
        const std::uint8_t tag = area[offset];
        if (tag == kNull) {
            ++offset;
            continue;
        }
        if (tag == kTerminator) {
            return {Location::State::none, offset, 0};
        }
        // A block's tag and first length byte are needed before its size is known: a lone 0x03 at
        // the end returns needMore with `offset` at that byte.
        if (area.size() - offset < 2) {
            return {Location::State::needMore, offset, 0};
        }
        std::size_t length = area[offset + 1];
        std::size_t valueOffset = offset + 2;
        if (length == kThreeByteLength) {
            if (area.size() - offset < 4) {
                return {Location::State::needMore, offset, 0};
            }
            // Big-endian: FF 01 2C gives a length of 300.
            length = static_cast<std::size_t>(area[offset + 2]) << 8 | area[offset + 3];
            valueOffset = offset + 4;
        }
        if (tag == kNdef) {
            return {Location::State::found, valueOffset, length};
        }
        // Lock and memory control, proprietary and any later kind: only their length matters.
        offset = valueOffset + length;
    }
    return {Location::State::needMore, offset, 0};
}

std::size_t headerSize(std::size_t messageLength) { return messageLength < kThreeByteLength ? 2 : 4; }

SecureBytes ndefArea(std::span<const std::uint8_t> message, std::size_t capacity) {
    SecureBytes area;
    const std::size_t blockSize = headerSize(message.size()) + message.size();
    // A message over 0xFFFE bytes gives an empty result, as does a block larger than capacity: a
    // 10-byte message needs 12 bytes.
    if (message.size() > 0xFFFE || blockSize > capacity) {
        return area;
    }
    area.reserve(blockSize + 4);
    area.push_back(kNdef);
    if (message.size() < kThreeByteLength) {
        area.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        area.push_back(kThreeByteLength);
        area.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        area.push_back(static_cast<std::uint8_t>(message.size()));
    }
    area.insert(area.end(), message.begin(), message.end());
    // The terminator is left out when the block fills the capacity exactly. With a capacity that
    // is a multiple of 4, as Type2Tag passes, the padding never goes past it.
    if (area.size() < capacity) {
        area.push_back(kTerminator);
    }
    while (area.size() % 4 != 0) {
        area.push_back(kNull);
    }
    return area;
}

}  // namespace Type2Tlv
