#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who may change the installation. The service runs as LocalSystem and LogonUI loads the
// provider library from the folder the program was registered from, so whoever may write,
// delete or re-permission that folder or either file runs code as LocalSystem. A folder made
// directly under C:\ inherits "Authenticated Users: Modify"; one under C:\Program Files does not.
namespace InstallFolderSecurity {

// The accounts that may change the installation: LocalSystem, Administrators, TrustedInstaller.
bool isTrusted(std::string_view sid);  // a SID, as SecurityDescriptorText gives it

// Who else may write, append, delete (itself or its children), change the permissions or take
// the ownership of the file or folder whose security descriptor (owner and DACL) `sddl` gives, in
// the string form Windows writes. Nothing when nobody but the trusted accounts may; otherwise the
// first such account, named as an administrator reads it ("Authenticated Users", "the owner
// S-1-5-21-...", "everyone (no DACL)"). Inherit-only entries, such as CREATOR OWNER's in
// C:\Program Files, apply to what is created below, not to the object, and are passed over.
// A descriptor that cannot be read counts as "anyone".
std::optional<std::string> otherWriter(std::string_view sddl);

// One file or folder of the installation as the platform found it.
struct Entry {
    std::string path;
    bool exists = false;
    // Its owner and DACL as SDDL; empty with `error` set when they could not be read.
    std::string sddl;
    unsigned long error = 0;
};

// The first problem among `entries` (the folder first, then the program and the library), as
// "<path> may be changed by <who>" or "<path>: its permissions could not be read (error N)";
// nothing when each entry is safe. A file that does not exist is passed over: whoever could
// create it may write to the folder, which is judged itself.
std::optional<std::string> problem(const std::vector<Entry>& entries);

// What to do about it, for -register's refusal and -status.
inline constexpr const char* kRemedy =
    "copy velmora_credential_service.exe and VelmoraCredentialProvider.dll into a folder under C:\\Program Files "
    "and run -register there, or install the package";

}  // namespace InstallFolderSecurity
