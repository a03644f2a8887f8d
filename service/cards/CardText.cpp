/*
 * Picks how a card text is read. Settings are read first. A "V2:" prefix sends the text to
 * CardFormatV2 under the settings' key. Any other text passes the legacy switch and is then either
 * taken as JSON or decrypted by PayloadCodec.
 */
#include "service/cards/CardText.h"

#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/PayloadCodec.h"
#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/SecureWipe.h"

namespace CardText {

bool decode(std::string_view cardText, SecureString& json) {
    const char* refusal = nullptr;
    // Keeps only the result; the reason is dropped.
    return decode(cardText, json, refusal);
}

bool decode(std::string_view cardText, SecureString& json, const char*& refusal, LegacyForm legacy) {
    refusal = nullptr;
    json.clear();
    CardKeySettings settings;
    // Settings come before every other check, so a failed read leaves refusal null.
    if (!readCardKeySettings(settings)) {
        return false;
    }
    if (CardFormatV2::isV2(cardText)) {
        if (settings.key.empty()) {
            Log::error("Card key not set: V2 card ignored");
            refusal = EventLog::kNoCardKey;
            return false;
        }
        // Every V2 text that does not open gets the other-site reason, including mangled texts.
        if (!CardFormatV2::decode(settings.key, cardText, json)) {
            Log::error("Invalid V2 card");
            refusal = EventLog::kOtherSiteKey;
            return false;
        }
        return true;
    }
    if (!settings.acceptLegacyCards) {
        Log::error("Legacy card refused");
        refusal = EventLog::kLegacyCardsOff;
        return false;
    }
    if (legacy == LegacyForm::json) {
        json.assign(cardText.data(), cardText.size());
        return true;
    }
    std::string plain;
    const bool decoded = PayloadCodec::decryptPayload(cardText, plain);
    if (decoded) {
        json.assign(plain.data(), plain.size());
    }
    // The plain copy is wiped on success and failure alike, after it has been copied into json.
    secureWipe(plain.data(), plain.size());
    if (!decoded) {
        refusal = EventLog::kUndecodable;
    }
    return decoded;
}

}  // namespace CardText
