/*
 * Picks the tile's display language and renders texts in it. currentLanguage returns a remembered
 * non-English language at once. Otherwise it reads the locale name from a test override or the
 * platform, maps it through languageFromLocale and remembers the result. localize takes that
 * language's UTF-8 text and widens it. ScopedLocaleOverride installs its name for currentLanguage
 * and resets the remembered language when it starts and when it ends.
 */
#include "provider/LocalizedText.h"

#include <atomic>
#include <cwctype>
#include <map>

#include "provider/LocalizedTextPlatform.h"
#include "provider/WideText.h"
#include "shared/Log.h"

namespace {

std::atomic<int> cachedLanguage{kLanguageEnglish};
// Points at the name held by the live ScopedLocaleOverride, and is null when none is installed.
std::atomic<const std::optional<std::wstring>*> localeOverride{nullptr};

const std::map<std::wstring, int, std::less<>>& languageMap() {
    static const std::map<std::wstring, int, std::less<>> map{
        {L"en-us", kLanguageEnglish}, {L"en", kLanguageEnglish}, {L"nl-nl", kLanguageDutch}, {L"nl", kLanguageDutch},
        {L"de-de", kLanguageGerman},  {L"de", kLanguageGerman},  {L"fr-fr", kLanguageFrench}, {L"fr", kLanguageFrench},
    };
    return map;
}

}  // namespace

const char* textIn(const LocalizedText& text, int language) {
    switch (language) {
    case kLanguageDutch:
        return text.dutch;
    case kLanguageGerman:
        return text.german;
    case kLanguageFrench:
        return text.french;
    default:
        return text.english;
    }
}

int currentLanguage() {
    const int cached = cachedLanguage.load();
    if (cached != kLanguageEnglish) {
        return cached;
    }
    const std::optional<std::wstring>* override = localeOverride.load();
    const auto localeName = override != nullptr ? *override : LocalizedTextPlatform::userLocaleName();
    if (!localeName) {
        Log::error("Unable to get system language");
        return kLanguageEnglish;
    }
    const int language = languageFromLocale(*localeName);
    // Storing English here changes nothing, so an English or unsupported locale is looked up again
    // at the next call.
    cachedLanguage = language;
    return language;
}

std::wstring localize(const LocalizedText& text) {
    return utf8ToWide(textIn(text, currentLanguage()));
}

int languageFromLocale(std::wstring_view localeName) {
    std::wstring name(localeName);
    for (auto& character : name) {
        character = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(character)));
    }
    const auto& map = languageMap();
    auto found = map.find(name);
    if (found == map.end()) {
        // For "nl-BE" the whole name is absent, so "nl" is tried and gives Dutch. A name with no
        // "-" is simply looked up whole again.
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
