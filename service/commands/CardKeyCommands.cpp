/*
 * Carries out the card-key options: drawing and printing a new key, storing or removing it through
 * CardKeyRegistry, switching legacy-card acceptance, and printing a site-keyed card. Key texts go
 * through parseCardKey and are refused with the same kKeyRefused line on standard error. Commands
 * that print report failure when standard output has failed.
 */
#include "service/commands/CardKeyCommands.h"

#include <array>
#include <iostream>
#include <string>
#include <string_view>

#include "service/cards/CardCipher.h"
#include "service/cards/CardKeyRegistry.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/StrictBase64.h"
#include "service/commands/CardTextMaker.h"
#include "service/commands/PolicyOverride.h"
#include "shared/Log.h"
#include "shared/SecureWipe.h"

namespace CardKeyCommands {

namespace {

constexpr char kKeyRefused[] = "Card key refused: it must be the base64 of exactly 32 bytes";

}  // namespace

bool printNewKey() {
    std::array<std::uint8_t, CardCipher::kKeySize> key{};
    // The raw key is wiped on both paths before any return, and text is made only from a key that
    // was actually drawn.
    const bool drawn = CardCipher::randomBytes(key);
    const SecureString text = drawn ? StrictBase64::encode(key) : SecureString();
    secureWipe(key.data(), key.size());
    if (!drawn) {
        return false;
    }
    std::cout << text.view() << '\n' << std::flush;
    // False when writing or flushing standard output failed.
    return static_cast<bool>(std::cout);
}

bool setKey(const char* keyText) {
    SecureBytes key;
    // A missing argument is refused with the same line as a malformed key.
    if (keyText == nullptr || !parseCardKey(keyText, key)) {
        std::cerr << kKeyRefused << std::endl;
        return false;
    }
    if (!CardKeyRegistry::storeKey(key)) {
        return false;
    }
    Log::info("Card key stored");
    return true;
}

bool removeKey() {
    if (!CardKeyRegistry::removeKey()) {
        return false;
    }
    Log::info("Card key removed");
    return true;
}

bool setLegacyCards(const char* onOrOff) {
    // A missing argument becomes an empty view, which falls through to the refusal below.
    const std::string_view choice = onOrOff == nullptr ? std::string_view() : std::string_view(onOrOff);
    if (choice != "on" && choice != "off") {
        std::cerr << "-legacycards takes on or off" << std::endl;
        return false;
    }
    const bool accept = choice == "on";
    if (!CardKeyRegistry::setAcceptLegacyCards(accept)) {
        return false;
    }
    // The settings are read again after the write, so the reply describes the machine's effective
    // behaviour, Group Policy included.
    const LegacyCardsWritten written = legacyCardsWritten(accept, MachineSettings::readMachine());
    Log::info("%s", written.done.c_str());
    if (!written.overridden.empty()) {
        std::cerr << written.overridden << std::endl;
    }
    return true;
}

LegacyCardsWritten legacyCardsWritten(bool accept, const MachineSettings::Settings& settings) {
    const auto& setting = settings.acceptLegacyCards;
    const std::string overridden =
        PolicyOverride::notice(MachineSettings::kAcceptLegacyCards, setting.source, setting.invalid,
                               setting.value ? "legacy cards are accepted" : "legacy cards are refused");
    // An empty notice means no policy overrides the local value, so the chosen value is the
    // effective one. Otherwise the notice, built from the effective value and its source, goes to
    // standard error, and `done` only says what was written locally.
    if (overridden.empty()) {
        return {accept ? "Legacy cards accepted" : "Legacy cards no longer accepted", {}};
    }
    return {std::string("Local setting written: legacy cards ") + (accept ? "accepted" : "refused"), overridden};
}

bool generateV2Card(const char* keyText, const char* user, const char* password) {
    // Missing arguments fail without any message.
    if (keyText == nullptr || user == nullptr || password == nullptr) {
        return false;
    }
    SecureBytes key;
    if (!parseCardKey(keyText, key)) {
        // No log file for a command that only prints, as with -generate.
        std::cerr << kKeyRefused << std::endl;
        return false;
    }
    SecureString card;
    if (!CardTextMaker::siteKeyed(key, user, password, card)) {
        return false;
    }
    std::cout << card.view() << std::flush;
    return static_cast<bool>(std::cout);
}

}  // namespace CardKeyCommands
