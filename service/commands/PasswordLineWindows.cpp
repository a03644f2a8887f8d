#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "service/commands/PasswordLine.h"

namespace PasswordLine {

namespace {

using WideSecret = std::vector<wchar_t, WipingAllocator<wchar_t>>;

// Reads whole lines without echo while it lives, then gives the console back the mode it had.
class EchoOff {
public:
    EchoOff(HANDLE console, DWORD mode) : console_(console), mode_(mode) {
        SetConsoleMode(console_, (mode_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                     ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    ~EchoOff() { SetConsoleMode(console_, mode_); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE console_;
    DWORD mode_;
};

// A console hands out UTF-16 as typed: one line is read whole, with echo off, and then read as
// UTF-8 bytes by the same rules as piped input.
Result readConsole(HANDLE console, DWORD mode, const char* prompt, SecureString& password) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    WideSecret line;
    {
        const EchoOff echoOff(console, mode);
        WideSecret chunk(256);
        for (;;) {
            DWORD count = 0;
            if (!ReadConsoleW(console, chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr)) {
                return Result::failed;
            }
            line.insert(line.end(), chunk.begin(), chunk.begin() + count);
            if (count == 0 || line.back() == L'\n') {
                break;
            }
            if (line.size() > kMaximumLength) {
                return Result::tooLong;
            }
        }
    }
    // The Enter key was not echoed either.
    std::fputs("\n", stderr);
    SecureString bytes;
    if (!line.empty()) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                             nullptr, nullptr);
        if (size <= 0) {
            return Result::failed;
        }
        bytes.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr,
                            nullptr);
    }
    std::size_t offset = 0;
    return read(
        [&](char* buffer, std::size_t size) -> long {
            const std::size_t count = std::min(size, bytes.size() - offset);
            std::copy_n(bytes.data() + offset, count, buffer);
            offset += count;
            return static_cast<long>(count);
        },
        password);
}

}  // namespace

// Piped or redirected input is taken as UTF-8 bytes.
Result readStandardInput(const char* prompt, SecureString& password) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return Result::noInput;
    }
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        return readConsole(input, mode, prompt, password);
    }
    return read(
        [input](char* buffer, std::size_t size) -> long {
            DWORD count = 0;
            if (!ReadFile(input, buffer, static_cast<DWORD>(size), &count, nullptr)) {
                // The writing end of a pipe closed: the end of the input.
                return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
            }
            return static_cast<long>(count);
        },
        password);
}

}  // namespace PasswordLine
