#include "provider/LocalizedTextPlatform.h"

// The native build has no user UI language; its tests set one through ScopedLocaleOverride.
namespace LocalizedTextPlatform {

std::optional<std::wstring> userLocaleName() {
    return std::nullopt;
}

}  // namespace LocalizedTextPlatform
