/*
 * Gives card settings either from a test's override or from the registry, and turns an admin's
 * base64 key text into key bytes. The override is a single global pointer under a mutex, set by
 * the override's constructor and cleared by its destructor.
 */
#include "service/cards/CardKeySettings.h"

#include <mutex>

#include "service/cards/CardCipher.h"
#include "service/cards/CardKeyRegistry.h"
#include "service/cards/StrictBase64.h"
#include "shared/Log.h"

namespace {

std::mutex overrideLock;
CardKeySettingsOverride* currentOverride = nullptr;

}  // namespace

bool readCardKeySettings(CardKeySettings& settings) {
    {
        std::lock_guard guard(overrideLock);
        if (currentOverride != nullptr) {
            if (!currentOverride->readable) {
                Log::error("Failed to read the card key settings");
                return false;
            }
            // The settings are copied under the lock, so the destructor cannot clear the pointer
            // while they are being read.
            settings.key = currentOverride->settings.key;
            settings.acceptLegacyCards = currentOverride->settings.acceptLegacyCards;
            return true;
        }
    }
    // The lock is released before the registry is read.
    return CardKeyRegistry::read(settings);
}

bool parseCardKey(std::string_view text, SecureBytes& key) {
    // A text that decodes to any length other than the key size is refused, and key is cleared of
    // whatever decoding left in it.
    if (!StrictBase64::decode(text, key) || key.size() != CardCipher::kKeySize) {
        key.clear();
        return false;
    }
    return true;
}

CardKeySettingsOverride::CardKeySettingsOverride(CardKeySettings settings, bool readable)
    : settings(std::move(settings)), readable(readable) {
    std::lock_guard guard(overrideLock);
    currentOverride = this;
}

CardKeySettingsOverride::~CardKeySettingsOverride() {
    std::lock_guard guard(overrideLock);
    currentOverride = nullptr;
}
