#pragma once

#include <cstddef>
#include <string>

// How often `part` stands in `text`, counting from the end of each find (log lines, which never
// overlap themselves).
inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}
