#pragma once

#include <windows.h>

// Owns one open registry key and closes it when it goes out of scope. Empty until a registry
// call fills it through put().
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY get() const { return key_; }
    // Where a registry call writes the key it opens; a key held before is closed first.
    HKEY* put() {
        close();
        return &key_;
    }

private:
    void close() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }

    HKEY key_ = nullptr;
};
