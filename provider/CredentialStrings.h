#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/WipingAllocator.h"

// Wide text that may hold a secret: every block it gives up is wiped first, so growing or
// shrinking never leaves a password in freed memory.
using SecureWideString = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

// A tile's credentials as Windows wants them: domain, user name and password as wide strings.
// Every string is wiped before its memory is freed or reused, and the type cannot be copied, so
// a password exists only where the tile put it.
struct CredentialStrings {
    SecureWideString domain;
    SecureWideString userName;
    SecureWideString password;
    // The number of the card the texts came from (CredentialRecord's count); 0 for none.
    std::uint64_t card = 0;

    CredentialStrings() = default;
    ~CredentialStrings();
    CredentialStrings(const CredentialStrings&) = delete;
    CredentialStrings& operator=(const CredentialStrings&) = delete;
};

// Zeroes the whole buffer of `text`, spare capacity included (the string's own small buffer,
// which no allocator sees, too), and leaves it empty.
void wipeString(SecureWideString& text);

// Replaces `target` with the UTF-16 form of the UTF-8 `text`, converted straight into
// `target`'s own buffer: the old contents are wiped first and no temporary copy is made. Empty or
// unconvertible text gives the empty string.
void assignUtf8(SecureWideString& target, std::string_view text);
