/*
 * Turns a card's JSON into text and back: kPrefix followed by strict base64 of a random 12-byte
 * nonce, the AES-GCM ciphertext and its 16-byte tag, sealed under the given key with
 * kAssociatedData as associated data. encode draws a fresh nonce for each card. decode and
 * isWellFormed share unpack's shape check, and only decode needs the key.
 */
#include "service/cards/CardFormatV2.h"

#include <array>

#include "service/cards/CardCipher.h"
#include "service/cards/StrictBase64.h"

namespace CardFormatV2 {

namespace {

std::span<const std::uint8_t> associatedData() {
    return {reinterpret_cast<const std::uint8_t*>(kAssociatedData.data()), kAssociatedData.size()};
}

// The card's bytes: nonce, ciphertext and tag. False when the text has not the shape of a card.
bool unpack(std::string_view text, SecureBytes& card) {
    // A card shorter than nonce plus tag (12 + 16 = 28 bytes) cannot hold even an empty message,
    // so it is rejected before any decryption.
    return isV2(text) && StrictBase64::decode(text.substr(kPrefix.size()), card) &&
           card.size() >= CardCipher::kNonceSize + CardCipher::kTagSize;
}

}  // namespace

bool isV2(std::string_view text) {
    return text.starts_with(kPrefix);
}

bool encode(std::span<const std::uint8_t> key, std::string_view json, std::string& text) {
    std::array<std::uint8_t, CardCipher::kNonceSize> nonce{};
    if (!CardCipher::randomBytes(nonce)) {
        return false;
    }
    SecureBytes sealed;
    if (!CardCipher::seal(key, nonce, associatedData(),
                          {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, sealed)) {
        return false;
    }
    SecureBytes card(nonce.begin(), nonce.end());
    card.insert(card.end(), sealed.begin(), sealed.end());
    const SecureString encoded = StrictBase64::encode(card);
    text.assign(kPrefix);
    text.append(encoded.view());
    return true;
}

bool isWellFormed(std::string_view text) {
    SecureBytes card;
    return unpack(text, card);
}

bool decode(std::span<const std::uint8_t> key, std::string_view text, SecureString& json) {
    json.clear();
    SecureBytes card;
    if (!unpack(text, card)) {
        return false;
    }
    const std::span<const std::uint8_t> bytes(card);
    SecureBytes plain;
    // The first 12 bytes are the nonce; the rest, ciphertext then tag, is the sealed form
    // CardCipher::open expects.
    if (!CardCipher::open(key, bytes.first(CardCipher::kNonceSize), associatedData(),
                          bytes.subspan(CardCipher::kNonceSize), plain)) {
        return false;
    }
    json.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    return true;
}

}  // namespace CardFormatV2
