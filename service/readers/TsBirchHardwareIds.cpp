/*
 * Pure string rules over device hardware ids, kept apart from device enumeration so tests can run
 * them anywhere: one cuts and upper-cases a device's first id, the other picks the display's id
 * from a set.
 */
#include "service/readers/TsBirchHardwareIds.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::string firstHardwareId(const char* property, std::size_t size) {
    // Stops at the first NUL, or after `size` bytes when the property holds none.
    const char* end = static_cast<const char*>(std::memchr(property, '\0', size));
    std::string id(property, end != nullptr ? end : property + size);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return id;
}

std::optional<std::string> findTsBirchId(const std::set<std::string>& ids) {
    for (const std::string& id : ids) {
        if (id.find("VEN_8086") != std::string::npos && id.find("DEV_46B3") != std::string::npos) {
            return id;
        }
    }
    return std::nullopt;
}
