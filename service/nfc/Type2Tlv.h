#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/WipingAllocator.h"

// The TLV blocks in the data area of a Type 2 tag (from page 4 on): NULL bytes and lock, memory
// and proprietary control blocks are stepped over, a terminator ends the area, and the first NDEF
// block holds the message. Lengths are one byte, or 0xFF and two bytes.
namespace Type2Tlv {

struct Location {
    enum class State {
        found,     // the NDEF block's header is complete: the message is at [offset, offset + length)
        needMore,  // the bytes end before the NDEF block's header; `offset` is where the next block
                   // starts, or the start of the block whose header the bytes cut off
        none,      // a terminator before any NDEF block
    };
    State state = State::needMore;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Looks for the NDEF block in the first bytes of the data area read so far.
Location findNdef(std::span<const std::uint8_t> area);

// The data area's bytes for `message`: its NDEF block, a terminator where it fits in
// `capacity`, and zeros up to a whole 4-byte page. Empty when the NDEF block alone does not fit.
SecureBytes ndefArea(std::span<const std::uint8_t> message, std::size_t capacity);

// Bytes at the start of an NDEF block before its message: 2, or 4 with a three-byte length.
std::size_t headerSize(std::size_t messageLength);

}  // namespace Type2Tlv
