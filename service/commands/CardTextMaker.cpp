#include "service/commands/CardTextMaker.h"

#include <string>

#include "service/cards/CardFormatV2.h"
#include "service/cards/PayloadCodec.h"
#include "shared/SecureWipe.h"

namespace CardTextMaker {

namespace {

// The codec hands out plain strings: each is wiped as soon as the text is copied out of it.
bool keep(bool made, std::string& plain, SecureString& text) {
    if (made) {
        text = SecureString(std::string_view(plain));
    }
    secureWipe(plain.data(), plain.size());
    return made;
}

}  // namespace

bool legacy(std::string_view user, std::string_view password, SecureString& text) {
    const SecureString json = PayloadCodec::credentialJson(user, password);
    std::string plainJson;
    // Room for all of it at once, so no block holding the password is left behind by a regrowth.
    plainJson.reserve(json.size() + 1);
    plainJson.assign(json.view());
    std::string payload;
    const bool made = PayloadCodec::encryptPayload(plainJson, payload);
    secureWipe(plainJson.data(), plainJson.size());
    return keep(made, payload, text);
}

bool siteKeyed(std::span<const std::uint8_t> key, std::string_view user, std::string_view password,
               SecureString& text) {
    const SecureString json = PayloadCodec::credentialJson(user, password);
    std::string card;
    return keep(CardFormatV2::encode(key, json.view(), card), card, text);
}

}  // namespace CardTextMaker
