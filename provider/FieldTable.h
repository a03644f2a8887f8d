#pragma once

#include <array>
#include <string>

#include "provider/CredentialProviderInterfaces.h"

// The fields of the NFC tile: the logo, the title and an information line. The provider
// describes them to LogonUI from its own copy; each tile keeps the values it shows in another.
struct FieldDescriptor {
    CREDENTIAL_PROVIDER_FIELD_TYPE type;
    std::wstring label;
    GUID fieldType;
    DWORD id;
    std::wstring value;
    bool visible;
};

inline constexpr DWORD kFieldCount = 3;
inline constexpr DWORD kLogoField = 0;
inline constexpr DWORD kTitleField = 1;
inline constexpr DWORD kInfoField = 2;

// One row per field id, in id order; every operation that takes a field id rejects
// kFieldCount and above.
using FieldTable = std::array<FieldDescriptor, kFieldCount>;

// The three rows with empty values, all visible.
FieldTable makeFieldTable();
