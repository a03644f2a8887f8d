/*
 * Reads and repairs a service's image path. `isQuoted` decides which of two parsings applies. A
 * quoted path runs up to its closing quote. An unquoted path runs up to the first ".exe" that ends
 * the text or is followed by a space, found by `unquotedProgramLength`. `quoted` wraps exactly
 * that program part in quotes and keeps the arguments after it.
 */
#include "service/install/ServiceImagePath.h"

#include <algorithm>
#include <cctype>

namespace ServiceImagePath {

namespace {

// Length of the program part of an unquoted image path.
std::size_t unquotedProgramLength(std::string_view imagePath) {
    std::string lower(imagePath);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Each ".exe" is tried in turn. In "C:\a.exe.d\s.exe -x" the first one is followed by '.', so
    // the second one is used and the length is 16. With no match the whole text counts as the
    // program.
    for (std::size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
        const std::size_t end = at + 4;
        if (end == lower.size() || lower[end] == ' ') {
            return end;
        }
    }
    return imagePath.size();
}

}  // namespace

bool isQuoted(std::string_view imagePath) {
    return imagePath.size() >= 2 && imagePath.front() == '"' &&
           imagePath.find('"', 1) != std::string_view::npos;
}

std::string program(std::string_view imagePath) {
    if (isQuoted(imagePath)) {
        // For "\"C:\A B\s.exe\" -x" the closing quote is at 14, so 13 characters from index 1 give
        // "C:\A B\s.exe".
        return std::string(imagePath.substr(1, imagePath.find('"', 1) - 1));
    }
    return std::string(imagePath.substr(0, unquotedProgramLength(imagePath)));
}

std::optional<std::string> quoted(std::string_view imagePath) {
    if (imagePath.empty() || isQuoted(imagePath)) {
        return std::nullopt;
    }
    const std::size_t length = unquotedProgramLength(imagePath);
    // "C:\A B\s.exe -x" becomes "\"C:\A B\s.exe\" -x". The space before the arguments stays with
    // them.
    return "\"" + std::string(imagePath.substr(0, length)) + "\"" + std::string(imagePath.substr(length));
}

}  // namespace ServiceImagePath
