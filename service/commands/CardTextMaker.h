#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shared/WipingAllocator.h"

// The text a card carries for a user name and password: the legacy payload that -generate prints,
// or, given the site's card key, the site-keyed text that -generate-v2 prints.
namespace CardTextMaker {

// False (one log line from the cipher) only when encryption or the random generator failed.
bool legacy(std::string_view user, std::string_view password, SecureString& text);
bool siteKeyed(std::span<const std::uint8_t> key, std::string_view user, std::string_view password,
               SecureString& text);

}  // namespace CardTextMaker
