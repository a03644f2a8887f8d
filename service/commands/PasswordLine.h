#pragma once

#include <cstddef>
#include <functional>

#include "shared/WipingAllocator.h"

// Reads a value given as "-" on the command line (a password or a card key) from standard input:
// one line, without its line end ("\n" or "\r\n") and without a UTF-8 byte order mark in front.
namespace PasswordLine {

// Longer input is refused rather than read for ever (a password never comes near it).
inline constexpr std::size_t kMaximumLength = 65536;

enum class Result { read, noInput, tooLong, failed };

// Fetches at most `size` bytes into `buffer`; returns how many (0 at the end of the input), or a
// negative number on an error.
using Source = std::function<long(char* buffer, std::size_t size)>;

// Reads one byte at a time up to the first line end, so nothing after the line is taken from
// the input. `password` is set only on read; noInput means the input ended before its first byte.
Result read(const Source& source, SecureString& password);

// The same from this process's standard input; on a console it shows `prompt` on standard error
// and does not echo the typed characters. Each call takes the next line. Declared here, defined
// by the platform's file.
Result readStandardInput(const char* prompt, SecureString& password);

}  // namespace PasswordLine
