#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/nfc/TagResults.h"
#include "shared/WipingAllocator.h"

// The NDEF message as every tag type holds it, whatever the commands that reach it.
namespace TagMessage {

// The message's first text record (UTF-8, in `text`), or why there is none.
TagReadResult firstText(std::span<const std::uint8_t> message, SecureString& text);

// Writes a message whose first bytes (`head`) hold its length: `emptyHead`, the same bytes with a
// length of zero, first, then `rest` after the head, and `head` last, so a tag taken away half-way
// reads as empty, not as a mix of two messages. `write(offset, bytes)` writes at an offset from the
// head's start and gives TagWriteResult::written or why not; the first other result ends the write.
template <typename Write>
TagWriteResult writeLengthLast(Write&& write, std::span<const std::uint8_t> emptyHead,
                               std::span<const std::uint8_t> head, std::span<const std::uint8_t> rest) {
    TagWriteResult result = write(std::size_t{0}, emptyHead);
    if (result == TagWriteResult::written) {
        result = write(head.size(), rest);
    }
    if (result == TagWriteResult::written) {
        result = write(std::size_t{0}, head);
    }
    return result;
}

}  // namespace TagMessage
