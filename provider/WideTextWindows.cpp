/*
 * Converts UTF-8 to UTF-16 in two passes: the first measures, the second fills a string allocated
 * once at that length.
 */
#include <windows.h>

#include <climits>

#include "provider/WideText.h"

std::wstring utf8ToWide(std::string_view text) {
    // MultiByteToWideChar takes an int length, so longer text cannot be passed and gives the empty
    // string.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int bytes = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, result.data(), length);
    return result;
}
