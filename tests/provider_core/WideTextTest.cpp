#include "provider/WideText.h"

#include <gtest/gtest.h>

namespace {

TEST(WideTextTest, ConvertsUtf8) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L""},
        {"alice", L"alice"},
        {"Zo\xC3\xAB", L"Zo\u00EB"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        // Outside the basic plane: a surrogate pair in UTF-16, one unit where wchar_t is wider.
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"a\xFF" "b", L"a\uFFFDb"},
    };
    for (const auto& [utf8, wide] : cases) {
        EXPECT_EQ(utf8ToWide(utf8), wide) << utf8;
    }
}

}  // namespace
