#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

// The hardware-id rules that recognise a TS Birch display, apart from the device enumeration so
// that they can be checked on any platform.

// The first id of a device's hardware-id property (a list of NUL-terminated texts, `size` bytes
// at most, possibly without a final NUL), in upper case.
std::string firstHardwareId(const char* property, std::size_t size);

// The first id, in ascending order, that contains both "VEN_8086" and "DEV_46B3" (the display's
// PCI device), if any.
std::optional<std::string> findTsBirchId(const std::set<std::string>& ids);
