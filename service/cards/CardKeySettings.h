#pragma once

#include <string_view>

#include "shared/WipingAllocator.h"

// What the machine says about cards: the site's card key (empty when none is set) and whether
// legacy cards are still accepted.
struct CardKeySettings {
    SecureBytes key;
    bool acceptLegacyCards = true;
};

// The machine's settings as they are now (read afresh for every card: a tap is rare, and an
// admin's change applies to the next card without a restart), or those of the override a test
// installed. False (one log line) when they cannot be read.
bool readCardKeySettings(CardKeySettings& settings);

// A key as an admin types it: base64 of exactly 32 bytes. False, with `key` emptied, otherwise.
bool parseCardKey(std::string_view text, SecureBytes& key);

// Test seam: while one lives, readCardKeySettings gives its settings instead of the machine's,
// or fails as the machine's store would when `readable` is false. One at a time.
class CardKeySettingsOverride {
  public:
    explicit CardKeySettingsOverride(CardKeySettings settings, bool readable = true);
    ~CardKeySettingsOverride();
    CardKeySettingsOverride(const CardKeySettingsOverride&) = delete;
    CardKeySettingsOverride& operator=(const CardKeySettingsOverride&) = delete;

    CardKeySettings settings;
    bool readable;
};
