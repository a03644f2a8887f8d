// Gives the card key's registry key the owner and DACL of an SDDL text, as another tool (reg
// import, a script) would leave them, for card_commands.sh to see what -status makes of them.
// Wine keeps them only while the prefix's server runs.
// Usage: card_key_security_tool <SDDL>
#include <windows.h>

#include <sddl.h>

#include <cstdio>

#include "service/cards/CardKeyRegistry.h"
#include "shared/RegistryKey.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: card_key_security_tool SDDL\n");
        return 2;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(argv[1], SDDL_REVISION_1, &descriptor, nullptr)) {
        std::fprintf(stderr, "not a security descriptor: %lu\n", GetLastError());
        return 1;
    }
    RegistryKey key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CardKeyRegistry::kKeyPath, 0,
                                WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, key.put());
    if (result == ERROR_SUCCESS) {
        result = RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
    }
    LocalFree(descriptor);
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "could not set the key's security: %ld\n", result);
        return 1;
    }
    return 0;
}
