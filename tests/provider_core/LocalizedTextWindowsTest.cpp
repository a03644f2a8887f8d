#include "provider/LocalizedText.h"
#include "provider/LocalizedTextPlatform.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalizedTextWindowsTest, ReadsTheUiLocaleOfTheSystem) {
    const auto name = LocalizedTextPlatform::userLocaleName();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    // Without a stand-in the real lookup runs; the title reads the same in both languages.
    EXPECT_EQ(localize(kTitleText), L"Velmora NFC");
}

}  // namespace
