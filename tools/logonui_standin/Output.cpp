/*
 * Console helpers: each printLine goes out as one fputs call and is flushed at once.
 */
#include "tools/logonui_standin/Output.h"

#include <windows.h>

void printLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "<null>";
    }
    // With length -1 the count includes the terminating null, so 1 means an empty text; pop_back
    // below drops that null.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
    result.pop_back();
    return result;
}

std::string hresultText(long result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(result));
    return text;
}
