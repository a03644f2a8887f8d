// The card payload codec on untrusted text: a card's text as the control-pipe reader decodes it
// (legacy and site-keyed), and credential JSON as a serial line brings it.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/CardText.h"
#include "service/cards/PayloadCodec.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The payload the -generate command prints for the two texts.
std::string generatedPayload(const std::string& user, const std::string& password) {
    std::ostringstream output;
    std::streambuf* const previous = std::cout.rdbuf(output.rdbuf());
    const bool generated = PayloadCodec::generatePayload(user.c_str(), password.c_str());
    std::cout.rdbuf(previous);
    FUZZ_CHECK(generated);
    return output.str();
}

// Any text survives the trip through a payload unchanged.
void checkRoundTrip(const std::string& json) {
    std::string payload;
    FUZZ_CHECK(PayloadCodec::encryptPayload(json, payload));
    std::string decrypted;
    FUZZ_CHECK(PayloadCodec::decryptPayload(payload, decrypted));
    FUZZ_CHECK(decrypted == json);
}

// The machine's card settings for every run: a key (bytes 0 to 31, as in the seeds), legacy cards
// accepted.
const SecureBytes& cardKey() {
    static const SecureBytes key = [] {
        SecureBytes bytes;
        for (std::uint8_t i = 0; i < 32; ++i) {
            bytes.push_back(i);
        }
        return bytes;
    }();
    static const CardKeySettingsOverride settings(CardKeySettings{key, true});
    return key;
}

// As a card text the reader hands on: a V2 text opens only under the key, and whatever opens
// survives a trip through a fresh V2 card unchanged.
void checkCardText(const std::string& text) {
    SecureString json("untouched");
    const bool decoded = CardText::decode(text, json);
    if (!decoded) {
        FUZZ_CHECK(json.empty());
        return;
    }
    if (CardFormatV2::isV2(text)) {
        std::string card;
        FUZZ_CHECK(CardFormatV2::encode(cardKey(), json.view(), card));
        SecureString back;
        FUZZ_CHECK(CardFormatV2::decode(cardKey(), card, back));
        FUZZ_CHECK(back == json);
    }
    std::string user;
    std::string password;
    PayloadCodec::parseCredentialJson(std::string(json.view()), user, password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cardKey();

    checkCardText(text);
    checkCardText(std::string(CardFormatV2::kPrefix) + text);
    // Any text sealed as a V2 card under the key opens to itself.
    std::string sealedCard;
    FUZZ_CHECK(CardFormatV2::encode(cardKey(), text, sealedCard));
    SecureString opened;
    FUZZ_CHECK(CardFormatV2::decode(cardKey(), sealedCard, opened));
    FUZZ_CHECK(opened.view() == text);

    // As a card's payload, followed by the check the store makes of the decrypted text.
    const std::string untouched = "untouched";
    std::string json = untouched;
    if (PayloadCodec::decryptPayload(text, json)) {
        std::string user;
        std::string password;
        PayloadCodec::parseCredentialJson(json, user, password);
        checkRoundTrip(json);
    } else {
        FUZZ_CHECK(json == untouched);
    }

    // As credential JSON. Accepted values can be written to a card with -generate and read back
    // the same (a command line cannot carry a NUL, so texts holding one are left out).
    std::string user;
    std::string password;
    if (PayloadCodec::parseCredentialJson(text, user, password) && user.find('\0') == std::string::npos &&
        password.find('\0') == std::string::npos) {
        std::string cardJson;
        FUZZ_CHECK(PayloadCodec::decryptPayload(generatedPayload(user, password), cardJson));
        std::string cardUser;
        std::string cardPassword;
        FUZZ_CHECK(PayloadCodec::parseCredentialJson(cardJson, cardUser, cardPassword));
        FUZZ_CHECK(cardUser == user && cardPassword == password);
    }

    checkRoundTrip(text);
    const std::vector<std::uint8_t> bytes(data, data + size);
    FUZZ_CHECK(PayloadCodec::base64Decode(PayloadCodec::base64Encode(bytes)) == bytes);
    return 0;
}
