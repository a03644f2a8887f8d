#pragma once

#include <string>
#include <string_view>

// A tile's credentials as Windows wants them: domain, user name and password as wide strings.
// Every string is wiped before its memory is freed or reused, and the type cannot be copied, so
// a password exists only where the tile put it.
struct CredentialStrings {
    std::wstring domain;
    std::wstring userName;
    std::wstring password;

    CredentialStrings() = default;
    ~CredentialStrings();
    CredentialStrings(const CredentialStrings&) = delete;
    CredentialStrings& operator=(const CredentialStrings&) = delete;
};

// Zeroes the whole buffer of `text`, spare capacity included, and leaves it empty.
void wipeString(std::wstring& text);

// Replaces `target` with the UTF-16 form of the UTF-8 `text`, converted straight into
// `target`'s own buffer: the old contents are wiped first and no temporary copy is made. Empty or
// unconvertible text gives the empty string.
void assignUtf8(std::wstring& target, std::string_view text);
