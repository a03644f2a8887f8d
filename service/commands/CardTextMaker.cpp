#include "service/commands/CardTextMaker.h"

#include <string>

#include "service/cards/CardFormatV2.h"
#include "service/cards/PayloadCodec.h"
#include "shared/SecureWipe.h"

namespace CardTextMaker {

bool legacy(std::string_view user, std::string_view password, SecureString& text) {
    return PayloadCodec::makePayload(user, password, text);
}

bool siteKeyed(std::span<const std::uint8_t> key, std::string_view user, std::string_view password,
               SecureString& text) {
    const SecureString json = PayloadCodec::credentialJson(user, password);
    std::string card;
    const bool made = CardFormatV2::encode(key, json.view(), card);
    if (made) {
        text = SecureString(std::string_view(card));
    }
    // The encoder hands out a plain string: wiped as soon as the text is copied out of it.
    secureWipe(card.data(), card.size());
    return made;
}

}  // namespace CardTextMaker
