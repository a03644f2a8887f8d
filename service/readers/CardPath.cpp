#include "service/readers/CardPath.h"

#include <cstdint>

#include "service/CredentialStore.h"
#include "service/ProviderNotices.h"
#include "service/readers/CardRefusalCode.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"
#include "shared/EventLog.h"
#include "shared/Log.h"

namespace CardPath {

void take(std::string_view cardText, const char* reader, CardText::LegacyForm legacy) {
    // Every card says which reader it came from. A refused card's line goes with its error line:
    // a peer that repeats bad cards gets both only while its budget still logs errors.
    const bool announced = ErrorBudget::Scope::allows();
    if (announced) {
        Log::info("Card received on %s", reader);
    }
    SecureString json;
    const char* refusal = nullptr;
    if (CardText::decode(cardText, json, refusal, legacy)) {
        const bool stored = CredentialStore::setCredentialData(
            DataBuffer(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<std::uint32_t>(json.size())),
            reader);
        // A card taken while the reader's errors are held back is still told, after the store's lines.
        if (stored && !announced) {
            Log::info("Card received on %s", reader);
        }
        // The store refused a text that gave no credential JSON (its event says so): to the
        // person at the display, a card that could not be read.
        if (!stored) {
            ProviderNotices::sendCardRefused(CardRefusal::unreadable);
        }
    } else if (refusal != nullptr) {
        EventLog::report(EventLog::Event::cardRefused, {reader, refusal});
        ProviderNotices::sendCardRefused(cardRefusalCode(cardText, refusal));
    }
}

}  // namespace CardPath
