/*
 * Reads the settings from HKEY_LOCAL_MACHINE through the 64-bit registry view. read opens the
 * policy or local key on each call, and query fetches one value as a RawValue: a four-byte DWORD
 * becomes a number, a string becomes text, and anything else becomes other.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/MachineSettings.h"
#include "shared/RegistryKey.h"

namespace MachineSettings {

namespace {

// The 64-bit view, where the package and Group Policy write.
class Registry : public Store {
public:
    std::optional<RawValue> read(Source where, const char* name) const override {
        const char* path = where == Source::policy ? kPolicyKeyPath : kLocalKeyPath;
        RegistryKey key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return query(key.get(), name);
    }

private:
    static std::optional<RawValue> query(HKEY key, const char* name) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // Settings are short; a long value is simply not valid.
        constexpr DWORD kLongest = 256;
        // The buffer has one extra zero byte. A 10-byte string gets 11 bytes; a 1000-byte value
        // gets 257, and the second query, allowed 256 bytes, fails with ERROR_MORE_DATA.
        std::vector<BYTE> data(std::min(size, kLongest) + 1);
        size = static_cast<DWORD>(data.size() - 1);
        RawValue value;
        const LONG result = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        if (result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(DWORD)) {
            value.type = RawValue::Type::number;
            std::memcpy(&value.number, data.data(), sizeof(DWORD));
        } else if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            value.type = RawValue::Type::text;
            value.text.assign(reinterpret_cast<const char*>(data.data()), size);
            // Strips the terminating NULs counted in size; REG_EXPAND_SZ is kept unexpanded. For a
            // text of only NULs, npos + 1 wraps to 0 and the text is cleared.
            value.text.erase(value.text.find_last_not_of('\0') + 1);
        }
        // A value that exists but fails the second query, has another type, or is a DWORD of the
        // wrong size returns as other, so its level still decides and read marks it invalid.
        return value;
    }
};

}  // namespace

Settings readMachine() {
    return read(Registry{});
}

}  // namespace MachineSettings
