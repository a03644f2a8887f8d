/*
 * Splits the wide command line with the shell's parser and converts each argument to UTF-8.
 */
#include "service/Utf8CommandLine.h"

#include <windows.h>
#include <shellapi.h>

namespace {

std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size includes the terminating null, so 1 is an empty argument and 0 a
    // failed conversion; both give "".
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

}  // namespace

std::vector<std::string> utf8CommandLine() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (arguments == nullptr) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        result.push_back(toUtf8(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}
