/*
 * Splits the wide command line into arguments, converts each to UTF-8 in a wiping string and
 * clears the split wide copy.
 */
#include "service/commands/Utf8CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "shared/SecureWipe.h"

namespace {

SecureString toUtf8(const wchar_t* text) {
    // With length -1 the size counts the terminator: "ab" gives 3, and the result is cut back to
    // 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 means failure and 1 an empty argument; both give an empty string.
    if (size <= 1) {
        return {};
    }
    SecureString result;
    result.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

}  // namespace

std::vector<SecureString> utf8CommandLine() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<SecureString> result;
    // A failed split yields no arguments at all.
    if (arguments == nullptr) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        result.push_back(toUtf8(arguments[i]));
        // The split copy is ours to clear; the process's own command line is not.
        secureWipe(arguments[i], std::wcslen(arguments[i]) * sizeof(wchar_t));
    }
    LocalFree(arguments);
    return result;
}
