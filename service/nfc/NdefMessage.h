#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shared/WipingAllocator.h"

// NFC Data Exchange Format messages as tags carry them: a chain of records from the one marked
// "message begin" to the one marked "message end". A record split into chunks is joined before it
// is looked at, since a writer may chunk a long text and the chunks are one record to the reader.
namespace NdefMessage {

enum class TextResult {
    found,      // `text` holds the first text record's text, in UTF-8
    none,       // a well-formed message (or nothing at all) without a text record
    malformed,  // the records break the format: lengths past the end, flags out of place
};

// Checks the whole message and gives the text of its first NFC Forum Text record (well-known
// type "T"), UTF-8 or UTF-16 on the tag, in UTF-8. `text` is left empty unless found.
TextResult firstText(std::span<const std::uint8_t> message, SecureString& text);

// A message of one Text record with the language "en" and `text` (UTF-8) as its content: a short
// record up to 252 bytes of text, a long one above.
SecureBytes textMessage(std::string_view text);

}  // namespace NdefMessage
