#include "service/cards/CardKeyRegistry.h"

#include "shared/Log.h"

// The native build runs the card logic under sanitizers; there is no machine registry to hold a
// site's key, so a machine without settings is what it sees. Tests install theirs through
// CardKeySettingsOverride.
namespace CardKeyRegistry {

bool read(CardKeySettings& settings) {
    settings.key.clear();
    settings.acceptLegacyCards = true;
    return true;
}

bool storeKey(std::span<const std::uint8_t>) {
    Log::error("No registry to store the card key in");
    return false;
}

bool removeKey() {
    Log::error("No registry to remove the card key from");
    return false;
}

bool setAcceptLegacyCards(bool) {
    Log::error("No registry to store the legacy card setting in");
    return false;
}

std::string security() {
    return {};
}

}  // namespace CardKeyRegistry
