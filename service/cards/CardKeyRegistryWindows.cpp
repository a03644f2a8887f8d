#include "service/cards/CardKeyRegistry.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>

#include "service/cards/CardCipher.h"
#include "service/cards/CardKeyExposure.h"
#include "shared/Log.h"
#include "shared/MachineSettings.h"
#include "shared/RegistryKey.h"

namespace CardKeyRegistry {

namespace {

constexpr char kCardKeyValue[] = "CardKey";
constexpr const char* kAcceptLegacyValue = MachineSettings::kAcceptLegacyCards;
// The service is 64-bit; the view is named so that a 32-bit tool would still find the same key.
constexpr REGSAM kView = KEY_WOW64_64KEY;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// The protected descriptor (owner and DACL); empty, with the error in GetLastError, if it cannot
// be built.
LocalMemory protectedDescriptor() {
    const std::string sddl = std::string(kCardKeyOwner) + kCardKeyDacl;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
        return nullptr;
    }
    return LocalMemory(raw);
}

// Gives a key opened with WRITE_DAC | WRITE_OWNER its protected owner and DACL. The owner is
// written too: Wine, for one, makes the caller's group the owner of a key whose DACL alone is set.
LONG protect(HKEY key, PSECURITY_DESCRIPTOR descriptor) {
    return RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                             descriptor);
}

// Opens the key for writing, creating it if needed, and gives it the protected descriptor every
// time: a key made by another tool (or by hand) may carry the default that lets every user read it.
bool openForWriting(RegistryKey& key) {
    const LocalMemory descriptor = protectedDescriptor();
    if (!descriptor) {
        Log::error("Could not build the card key's security descriptor %lu", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE | WRITE_DAC | WRITE_OWNER | kView, &attributes,
                                  key.put(), nullptr);
    if (result != ERROR_SUCCESS) {
        Log::error("Could not create %s %i", kKeyPath, static_cast<int>(result));
        return false;
    }
    result = protect(key.get(), descriptor.get());
    if (result != ERROR_SUCCESS) {
        Log::error("Could not protect %s %i", kKeyPath, static_cast<int>(result));
        return false;
    }
    return true;
}

// The key's owner and DACL as SDDL; empty when they cannot be read, which the judge takes for
// exposed.
std::string securityOf(HKEY key) {
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    RegGetKeySecurity(key, kWhat, nullptr, &size);
    std::string buffer(size, '\0');
    if (size == 0 || RegGetKeySecurity(key, kWhat, buffer.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer.data(), SDDL_REVISION_1, kWhat, &text,
                                                              nullptr)) {
        return {};
    }
    const LocalMemory owned(text);
    return text;
}

// The service reads the key at every card; one instance remembers what it reported.
CardKeyExposure& exposure() {
    static CardKeyExposure* instance = new CardKeyExposure;  // never destroyed: readers run to the end
    return *instance;
}

long protectKeyAtPath() {
    const LocalMemory descriptor = protectedDescriptor();
    if (!descriptor) {
        return static_cast<long>(GetLastError());
    }
    RegistryKey key;
    const LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, WRITE_DAC | WRITE_OWNER | kView, key.put());
    return result != ERROR_SUCCESS ? result : protect(key.get(), descriptor.get());
}

// The legacy switch comes from the one settings reader, so a Group Policy value wins over the
// local one that -legacycards writes.
bool readAcceptLegacyCards() {
    const auto setting = MachineSettings::readMachine().acceptLegacyCards;
    if (setting.invalid) {
        Log::error("AcceptLegacyCards is neither 0 nor 1: legacy cards refused");
    }
    return setting.value;
}

}  // namespace

bool read(CardKeySettings& settings) {
    settings.key.clear();
    settings.acceptLegacyCards = true;
    RegistryKey key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE | READ_CONTROL | kView, key.put());
    if (result == ERROR_FILE_NOT_FOUND) {
        settings.acceptLegacyCards = readAcceptLegacyCards();
        return true;
    }
    if (result != ERROR_SUCCESS) {
        Log::error("Could not open %s %i", kKeyPath, static_cast<int>(result));
        return false;
    }

    // One byte more than a key, so that a longer value shows as such instead of being cut.
    SecureBytes value(CardCipher::kKeySize + 1);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size());
    result = RegQueryValueExA(key.get(), kCardKeyValue, nullptr, &type, value.data(), &size);
    if (result == ERROR_SUCCESS && type == REG_BINARY && size == CardCipher::kKeySize) {
        value.resize(size);
        settings.key = std::move(value);
        exposure().check(securityOf(key.get()), protectKeyAtPath);
    } else if (result != ERROR_FILE_NOT_FOUND) {
        Log::error("The card key in the registry is not %u bytes of binary data",
                   static_cast<unsigned>(CardCipher::kKeySize));
    }
    settings.acceptLegacyCards = readAcceptLegacyCards();
    return true;
}

bool storeKey(std::span<const std::uint8_t> key) {
    if (key.size() != CardCipher::kKeySize) {
        Log::error("A card key has %u bytes", static_cast<unsigned>(CardCipher::kKeySize));
        return false;
    }
    RegistryKey registryKey;
    if (!openForWriting(registryKey)) {
        return false;
    }
    const LONG result = RegSetValueExA(registryKey.get(), kCardKeyValue, 0, REG_BINARY, key.data(),
                                       static_cast<DWORD>(key.size()));
    if (result != ERROR_SUCCESS) {
        Log::error("Could not set %s %i", kCardKeyValue, static_cast<int>(result));
        return false;
    }
    return true;
}

bool removeKey() {
    RegistryKey key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_SET_VALUE | kView, key.put());
    if (result == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (result != ERROR_SUCCESS) {
        Log::error("Could not open %s %i", kKeyPath, static_cast<int>(result));
        return false;
    }
    result = RegDeleteValueA(key.get(), kCardKeyValue);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        Log::error("Could not delete %s %i", kCardKeyValue, static_cast<int>(result));
        return false;
    }
    return true;
}

bool setAcceptLegacyCards(bool accept) {
    RegistryKey key;
    if (!openForWriting(key)) {
        return false;
    }
    const DWORD value = accept ? 1 : 0;
    const LONG result = RegSetValueExA(key.get(), kAcceptLegacyValue, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (result != ERROR_SUCCESS) {
        Log::error("Could not set %s %i", kAcceptLegacyValue, static_cast<int>(result));
        return false;
    }
    return true;
}

std::string security() {
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, READ_CONTROL | kView, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    return securityOf(key.get());
}

}  // namespace CardKeyRegistry
