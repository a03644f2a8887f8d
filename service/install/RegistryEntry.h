#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// One registry key of the installation, with the string and number values it carries.
struct RegistryEntry {
    HKEY root = nullptr;  // a predefined root key
    std::string path;     // parent key below root; it must exist
    std::string key;      // the key created or deleted below path
    // REG_SZ values set in this order; an empty name means the key's default value.
    std::vector<std::pair<std::string, std::string>> values;
    // REG_DWORD values set after them.
    std::vector<std::pair<std::string, DWORD>> numbers = {};

    // Creates (or opens) the key and sets its values. False, with an error line, at the first
    // step that fails; what was written before stays.
    bool create() const;
    // Deletes the key, which must have no subkeys. True when it is gone or was never there
    // (nor its parent); false, with an error line, when it could not be opened or deleted.
    bool remove() const;
};
