/*
 * Picks a tag's type from the card's ATR and sends reads and writes to Type2Tag or Type4Tag.
 * `writeText` builds the NDEF message before the tag type is chosen, so both tag types get the
 * same bytes.
 */
#include "service/nfc/NfcTag.h"

#include <algorithm>
#include <array>

#include "service/nfc/NdefMessage.h"
#include "service/nfc/Type2Tag.h"
#include "service/nfc/Type4Tag.h"

namespace NfcTag {

Kind kindOf(std::span<const std::uint8_t> atr) {
    static constexpr std::array<std::uint8_t, 5> kPcscStorageCardRid{0xA0, 0x00, 0x00, 0x03, 0x06};
    const auto found = std::search(atr.begin(), atr.end(), kPcscStorageCardRid.begin(), kPcscStorageCardRid.end());
    // The provider id may sit anywhere in the ATR. An empty ATR, or one without it, is handled as
    // Type 4.
    return found == atr.end() ? Kind::type4 : Kind::type2;
}

TagReadResult readText(ApduChannel& channel, std::span<const std::uint8_t> atr, SecureString& text) {
    return kindOf(atr) == Kind::type2 ? Type2Tag::readText(channel, text) : Type4Tag::readText(channel, text);
}

TagWriteResult writeText(ApduChannel& channel, std::span<const std::uint8_t> atr, std::string_view text) {
    const SecureBytes message = NdefMessage::textMessage(text);
    return kindOf(atr) == Kind::type2 ? Type2Tag::writeMessage(channel, message)
                                      : Type4Tag::writeMessage(channel, message);
}

}  // namespace NfcTag
