#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "service/cards/CardKeySettings.h"

// The card settings in HKLM\SOFTWARE\Velmora\CredentialProvider: `CardKey` (REG_BINARY, 32 bytes)
// and `AcceptLegacyCards` (REG_DWORD, absent or 1 accepts; read through MachineSettings, where a
// Group Policy value wins). Whoever writes also gives the key its protected descriptor
// (kCardKeyOwner, kCardKeyDacl), since reading the card key means reading every card of the site;
// the service gives it again where it finds a key that others may read (CardKeyExposure).
// Each function logs one line on failure. The native build has no registry
// (CardKeyRegistryPosix.cpp): no key, legacy cards accepted, and nothing can be written.
namespace CardKeyRegistry {

inline constexpr char kKeyPath[] = "SOFTWARE\\Velmora\\CredentialProvider";
// LocalSystem and Administrators full control, inherited by subkeys; nobody else any access.
inline constexpr char kCardKeyDacl[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
// Owned by Administrators: an owner may always change the DACL, so a key owned by anyone else is
// not protected by it.
inline constexpr char kCardKeyOwner[] = "O:BA";

// Absent key or values give no key and legacy cards accepted. A `CardKey` that is not 32 bytes of
// REG_BINARY counts as no key (logged). A key that others than LocalSystem and Administrators may
// read is protected again, and reported, before it is used.
bool read(CardKeySettings& settings);
bool storeKey(std::span<const std::uint8_t> key);
// Deletes `CardKey`; true also when there was none.
bool removeKey();
bool setAcceptLegacyCards(bool accept);
// The key's owner and DACL as SDDL (CardKeyAccess judges them); empty when they cannot be read.
std::string security();

}  // namespace CardKeyRegistry
