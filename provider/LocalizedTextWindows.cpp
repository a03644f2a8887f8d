#include <windows.h>

#include "provider/LocalizedTextPlatform.h"

namespace LocalizedTextPlatform {

std::optional<std::wstring> userLocaleName() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    // The UI language id serves as the locale id.
    const int length = LCIDToLocaleName(GetUserDefaultUILanguage(), name, LOCALE_NAME_MAX_LENGTH, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::wstring(name);
}

}  // namespace LocalizedTextPlatform
