#pragma once

#include <optional>
#include <string>
#include <string_view>

// One text of the NFC tile in both of its languages, as UTF-8.
struct LocalizedText {
    const char* english;
    const char* dutch;
};

inline constexpr LocalizedText kTitleText{"Velmora NFC", "Velmora NFC"};
inline constexpr LocalizedText kTapCardText{"Tap your NFC card to login",
                                            "Plaats een NFC kaart op de lezer om in te loggen"};
inline constexpr LocalizedText kNotAvailableText{"Not available", "Niet beschikbaar"};

inline constexpr int kLanguageEnglish = 0;
inline constexpr int kLanguageDutch = 1;

// `text` in the user default UI language of this process, converted to a wide string. Only a
// Dutch result is remembered (English doubles as "not yet determined"), so on other systems the
// language is looked up at every call and its error line, if any, repeats. Runs on LogonUI's
// thread only: the remembered language has no lock.
std::wstring localize(const LocalizedText& text);

// The language of a locale name such as "nl-BE", in any case: the whole name is looked up first,
// then the part before its first "-". English or Dutch; any other language gives English after
// the error line "Unsupported system language".
int languageFromLocale(std::wstring_view localeName);

// For tests: stands in for the system's UI locale name while it lives (std::nullopt acts as a
// failing query). The remembered language is forgotten when it starts and when it ends.
class ScopedLocaleOverride {
public:
    explicit ScopedLocaleOverride(std::optional<std::wstring> localeName);
    ~ScopedLocaleOverride();
    ScopedLocaleOverride(const ScopedLocaleOverride&) = delete;
    ScopedLocaleOverride& operator=(const ScopedLocaleOverride&) = delete;

private:
    std::optional<std::wstring> localeName_;
};
