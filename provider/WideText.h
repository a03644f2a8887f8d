#pragma once

#include <string>
#include <string_view>

// Converts UTF-8 text to a wide string (UTF-16 on Windows, where MultiByteToWideChar does it).
// Invalid bytes become U+FFFD; empty or unconvertible text gives the empty string. The result
// is allocated once at its final size, so converting a password leaves no stray copy behind;
// the caller wipes the result itself.
std::wstring utf8ToWide(std::string_view text);
