#include "provider/LocalizedText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "provider/WideText.h"

namespace {

const std::wstring kEnglish[] = {L"Velmora NFC", L"Tap your card", L"Not available"};
const std::wstring kDutch[] = {L"Velmora NFC", L"Houd uw kaart tegen de lezer", L"Niet beschikbaar"};
const std::wstring kGerman[] = {L"Velmora NFC", L"Halten Sie Ihre Karte an den Leser", L"Nicht verf\u00FCgbar"};
const std::wstring kFrench[] = {L"Velmora NFC", L"Pr\u00E9sentez votre carte", L"Non disponible"};

TEST(LocalizedTextTest, ChoosesTheLanguageFromTheUiLocale) {
    struct Case {
        std::optional<std::wstring> locale;
        const std::wstring* texts;
        // English means "not yet determined", so a failing lookup logs at each of the three texts.
        std::string output;
    };
    const std::string unsupported = "[E] Unsupported system language\n";
    const std::string noLanguage = "[E] Unable to get system language\n";
    const Case cases[] = {
        {L"en-US", kEnglish, ""},
        {L"en-GB", kEnglish, ""},
        {L"EN", kEnglish, ""},
        {L"nl-NL", kDutch, ""},
        {L"nl-BE", kDutch, ""},
        {L"NL-nl", kDutch, ""},
        {L"nl", kDutch, ""},
        {L"de-DE", kGerman, ""},
        {L"de-AT", kGerman, ""},
        {L"de-CH", kGerman, ""},
        {L"fr-FR", kFrench, ""},
        {L"fr-BE", kFrench, ""},
        {L"FR-ca", kFrench, ""},
        {L"es-ES", kEnglish, unsupported + unsupported + unsupported},
        {L"nld-NL", kEnglish, unsupported + unsupported + unsupported},
        {L"deu", kEnglish, unsupported + unsupported + unsupported},
        {L"", kEnglish, unsupported + unsupported + unsupported},
        {std::nullopt, kEnglish, noLanguage + noLanguage + noLanguage},
    };
    for (const auto& c : cases) {
        const std::string name = c.locale ? std::string(c.locale->begin(), c.locale->end()) : "(no locale)";
        const ScopedLocaleOverride locale(c.locale);
        testing::internal::CaptureStdout();
        const std::wstring texts[] = {localize(kTitleText), localize(kTapCardText), localize(kNotAvailableText)};
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(texts[i], c.texts[i]) << name << " text " << i;
        }
    }
}

TEST(LocalizedTextTest, LanguageFromLocaleCutsOnlyAtTheFirstDash) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(languageFromLocale(L"nl-NL-x"), kLanguageDutch);
    EXPECT_EQ(languageFromLocale(L"de-DE-1996"), kLanguageGerman);
    EXPECT_EQ(languageFromLocale(L"en-us"), kLanguageEnglish);
    EXPECT_EQ(languageFromLocale(L"-nl"), kLanguageEnglish);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] Unsupported system language\n");
}

// The longest text the tile was designed for: the failed logon of "CORP\alice" with a password
// out of date, in English (68 characters). The information line wraps within the tile's width, so
// a text that is much longer pushes the title and logo out of place; a translation may be a few
// characters longer than this, no more.
constexpr std::size_t kLongestDesignedText = 68;
constexpr std::size_t kFewCharacters = 8;

bool isReason(const LocalizedText* text) {
    return std::string_view(text->english).rfind("the ", 0) == 0 || text == &kLogonHoursReason ||
           text == &kNotOnThisPcReason || text == &kOtherFailureReason;
}

// `text` as the tile shows it: a reason inside the failed-logon line of CORP\alice, every field
// filled in.
std::wstring shown(const LocalizedText* text, int language) {
    const auto fill = [](std::string into, std::string_view field, std::string_view value) {
        if (const auto at = into.find(field); at != std::string::npos) {
            into.replace(at, field.size(), value);
        }
        return into;
    };
    std::string line = textIn(*text, language);
    if (isReason(text)) {
        line = fill(fill(textIn(kLogonFailedText, language), "{reason}", line), "{account}", "CORP\\alice");
    }
    return utf8ToWide(fill(fill(fill(line, "{code}", "0xC00000FE"), "{account}", "CORP\\alice"), "{reason}", ""));
}

TEST(LocalizedTextTest, EveryTextExistsInEveryLanguageAndFitsTheTile) {
    EXPECT_EQ(shown(&kPasswordOutOfDateReason, kLanguageEnglish).size(), kLongestDesignedText)
        << "the reference text changed";
    for (const LocalizedText* text : kAllTexts) {
        const std::string english = text->english;
        for (int language = 0; language < kLanguageCount; ++language) {
            const std::string name = english + " in language " + std::to_string(language);
            const std::string translated = textIn(*text, language);
            ASSERT_FALSE(translated.empty()) << name;
            if (language != kLanguageEnglish && text != &kTitleText) {
                EXPECT_NE(translated, english) << name << ": not translated";
            }
            // Every field of the English text is there to be filled in, and no other.
            for (std::string_view field : {"{account}", "{reason}", "{code}"}) {
                EXPECT_EQ(translated.find(field) != std::string::npos, english.find(field) != std::string::npos)
                    << name << " " << field;
            }
            const std::wstring line = shown(text, language);
            EXPECT_EQ(line.find(L'\uFFFD'), std::wstring::npos) << name << ": not UTF-8";
            EXPECT_LE(line.size(), kLongestDesignedText + kFewCharacters) << name;
        }
    }
}

}  // namespace
