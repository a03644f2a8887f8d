#include "provider/LocalizedText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::wstring kEnglish[] = {L"Velmora NFC", L"Tap your NFC card to login", L"Not available"};
const std::wstring kDutch[] = {L"Velmora NFC", L"Plaats een NFC kaart op de lezer om in te loggen",
                               L"Niet beschikbaar"};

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
        {L"de-DE", kEnglish, unsupported + unsupported + unsupported},
        {L"nld-NL", kEnglish, unsupported + unsupported + unsupported},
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
    EXPECT_EQ(languageFromLocale(L"en-us"), kLanguageEnglish);
    EXPECT_EQ(languageFromLocale(L"-nl"), kLanguageEnglish);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] Unsupported system language\n");
}

}  // namespace
