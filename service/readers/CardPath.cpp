#include "service/readers/CardPath.h"

#include <cstdint>

#include "service/CredentialStore.h"
#include "shared/DataBuffer.h"
#include "shared/EventLog.h"

namespace CardPath {

void take(std::string_view cardText, const char* reader, CardText::LegacyForm legacy) {
    SecureString json;
    const char* refusal = nullptr;
    if (CardText::decode(cardText, json, refusal, legacy)) {
        CredentialStore::setCredentialData(
            DataBuffer(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<std::uint32_t>(json.size())),
            reader);
    } else if (refusal != nullptr) {
        EventLog::report(EventLog::Event::cardRefused, {reader, refusal});
    }
}

}  // namespace CardPath
