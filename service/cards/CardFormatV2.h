#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/WipingAllocator.h"

// Site-keyed cards: "V2:" and the base64 of nonce (12 bytes), ciphertext and tag (16 bytes) of
// the credential JSON, sealed with AES-256-GCM under the site's card key and the associated data
// "VelmoraCard2". Other tools write these cards too, so every byte of the layout is fixed.
namespace CardFormatV2 {

inline constexpr std::string_view kPrefix = "V2:";
inline constexpr std::string_view kAssociatedData = "VelmoraCard2";

// True for every text that starts with the prefix: such a text is read only as this format.
bool isV2(std::string_view text);

// Seals `json` under `key` with a fresh random nonce into a card text. False (one log line) when
// the random generator or the cipher fails.
bool encode(std::span<const std::uint8_t> key, std::string_view json, std::string& text);

// Whether the text has the shape of a whole card: strict base64 after the prefix, at least nonce
// and tag long. One that has not (a read cut off, a mangled text) is no card at all, while one that
// has and still does not open was sealed under another key, or changed.
bool isWellFormed(std::string_view text);

// Opens a card text. False, with `json` emptied and nothing logged, when the text is not strict
// base64 after the prefix, is shorter than nonce and tag, or its tag does not verify under `key`.
bool decode(std::span<const std::uint8_t> key, std::string_view text, SecureString& json);

}  // namespace CardFormatV2
