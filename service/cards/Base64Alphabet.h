#pragma once

// The standard base64 alphabet, shared by the legacy payload's lenient codec and the strict one
// of site-keyed cards.
namespace Base64Alphabet {

inline constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of `c` in the alphabet, or -1 for any other character.
constexpr int indexOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace Base64Alphabet
