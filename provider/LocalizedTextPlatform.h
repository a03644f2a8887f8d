#pragma once

#include <optional>
#include <string>

namespace LocalizedTextPlatform {

// The locale name of the user default UI language, e.g. "nl-NL"; std::nullopt if there is none.
std::optional<std::wstring> userLocaleName();

}  // namespace LocalizedTextPlatform
