#include "provider/LocalizedText.h"

#include <cwctype>
#include <map>

#include "provider/LocalizedTextPlatform.h"
#include "provider/WideText.h"
#include "shared/Log.h"

namespace {

int cachedLanguage = kLanguageEnglish;
const std::optional<std::wstring>* localeOverride = nullptr;

const std::map<std::wstring, int, std::less<>>& languageMap() {
    static const std::map<std::wstring, int, std::less<>> map{
        {L"en-us", kLanguageEnglish},
        {L"en", kLanguageEnglish},
        {L"nl-nl", kLanguageDutch},
        {L"nl", kLanguageDutch},
    };
    return map;
}

int currentLanguage() {
    if (cachedLanguage != kLanguageEnglish) {
        return cachedLanguage;
    }
    const auto localeName = localeOverride != nullptr ? *localeOverride
                                                      : LocalizedTextPlatform::userLocaleName();
    if (!localeName) {
        Log::error("Unable to get system language");
        return kLanguageEnglish;
    }
    cachedLanguage = languageFromLocale(*localeName);
    return cachedLanguage;
}

}  // namespace

std::wstring localize(const LocalizedText& text) {
    return utf8ToWide(currentLanguage() == kLanguageDutch ? text.dutch : text.english);
}

int languageFromLocale(std::wstring_view localeName) {
    std::wstring name(localeName);
    for (auto& character : name) {
        character = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(character)));
    }
    const auto& map = languageMap();
    auto found = map.find(name);
    if (found == map.end()) {
        found = map.find(std::wstring_view(name).substr(0, name.find(L'-')));
    }
    if (found == map.end()) {
        Log::error("Unsupported system language");
        return kLanguageEnglish;
    }
    return found->second;
}

ScopedLocaleOverride::ScopedLocaleOverride(std::optional<std::wstring> localeName)
    : localeName_(std::move(localeName)) {
    localeOverride = &localeName_;
    cachedLanguage = kLanguageEnglish;
}

ScopedLocaleOverride::~ScopedLocaleOverride() {
    localeOverride = nullptr;
    cachedLanguage = kLanguageEnglish;
}
