/*
 * Writes or deletes one registry key described by a RegistryEntry. The parent key at `path` below
 * `root` is opened for writing first. `create` then creates or opens `key` below it, writes the
 * string values and then the numbers, and stops at the first failure. `remove` treats a missing
 * parent or key as already removed.
 */
#include "service/install/RegistryEntry.h"

#include "shared/Log.h"
#include "shared/RegistryKey.h"

bool RegistryEntry::create() const {
    RegistryKey parent;
    // The parent is only opened, never created, so a missing `path` fails here with its error code
    // logged.
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, KEY_WRITE, parent.put());
    if (result != ERROR_SUCCESS) {
        Log::error("Could not open %s %i", path.c_str(), static_cast<int>(result));
        return false;
    }
    RegistryKey created;
    // RegCreateKeyA opens the key when it already exists, so running create twice rewrites the
    // values of the same key.
    result = RegCreateKeyA(parent.get(), key.c_str(), created.put());
    if (result != ERROR_SUCCESS) {
        Log::error("Could not create %s %i", key.c_str(), static_cast<int>(result));
        return false;
    }
    Log::debug("Created %s\\%s", path.c_str(), key.c_str());
    for (const auto& [name, data] : values) {
        // A null subkey writes to `created` itself, and a null name writes its default value. The
        // size counts the terminating null, so "abc" is stored as 4 bytes.
        result = RegSetKeyValueA(created.get(), nullptr, name.empty() ? nullptr : name.c_str(), REG_SZ, data.c_str(),
                                 static_cast<DWORD>(data.size() + 1));
        if (result != ERROR_SUCCESS) {
            Log::error("Could not set %s %i", name.c_str(), static_cast<int>(result));
            return false;
        }
        Log::debug("Set \"%s\": \"%s\"", name.c_str(), data.c_str());
    }
    for (const auto& [name, number] : numbers) {
        result = RegSetKeyValueA(created.get(), nullptr, name.c_str(), REG_DWORD, &number, sizeof(number));
        if (result != ERROR_SUCCESS) {
            Log::error("Could not set %s %i", name.c_str(), static_cast<int>(result));
            return false;
        }
        Log::debug("Set \"%s\": %lu", name.c_str(), static_cast<unsigned long>(number));
    }
    return true;
}

bool RegistryEntry::remove() const {
    RegistryKey parent;
    LONG result = RegOpenKeyExA(root, path.c_str(), 0, KEY_WRITE, parent.put());
    // A missing parent means the key cannot exist either, so this counts as success.
    if (result == ERROR_FILE_NOT_FOUND) {
        Log::debug("Root did not exist %s", path.c_str());
        return true;
    }
    if (result != ERROR_SUCCESS) {
        Log::error("Could not open %s %i", path.c_str(), static_cast<int>(result));
        return false;
    }
    result = RegDeleteKeyA(parent.get(), key.c_str());
    // A key that is already gone is logged at debug level and still returns true, so remove can be
    // run again after a partial uninstall.
    if (result == ERROR_FILE_NOT_FOUND) {
        Log::debug("Key did not exist %s\\%s", path.c_str(), key.c_str());
    } else if (result != ERROR_SUCCESS) {
        Log::error("Could not delete %s %i", key.c_str(), static_cast<int>(result));
        return false;
    } else {
        Log::debug("Deleted %s\\%s", path.c_str(), key.c_str());
    }
    return true;
}
