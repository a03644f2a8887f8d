#include "service/nfc/TagMessage.h"

#include "service/nfc/NdefMessage.h"

namespace TagMessage {

// Maps the NDEF parser's first-text lookup onto the read results shared by every tag type, so a
// caller sees text, noText or malformed.
TagReadResult firstText(std::span<const std::uint8_t> message, SecureString& text) {
    switch (NdefMessage::firstText(message, text)) {
        case NdefMessage::TextResult::found:
            return TagReadResult::text;
        case NdefMessage::TextResult::none:
            return TagReadResult::noText;
        case NdefMessage::TextResult::malformed:
            break;
    }
    return TagReadResult::malformed;
}

}  // namespace TagMessage
