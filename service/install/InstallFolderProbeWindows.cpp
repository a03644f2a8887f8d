/*
 * Gathers the owner and DACL of the installation folder, the program and the library as SDDL
 * entries for InstallFolderSecurity::problem. Under Wine an SDDL string from an environment
 * variable may replace every real descriptor. It is applied only after the existence check, so a
 * missing library is still passed over.
 */
#include "service/install/InstallFolderProbe.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <optional>

namespace InstallFolderProbe {

namespace {

bool runningOnWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // The exported function is looked up in ntdll; finding it is what counts as running on Wine.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> wineTestDescriptor() {
    if (!runningOnWine()) {
        return std::nullopt;
    }
    char value[1024] = {};
    const DWORD length = GetEnvironmentVariableA(kWineTestVariable, value, sizeof(value));
    // 0 means the variable is unset or empty, and a length of at least the buffer size means it
    // did not fit; neither gives a substitute.
    if (length == 0 || length >= sizeof(value)) {
        return std::nullopt;
    }
    return std::string(value, length);
}

// Only the library may be missing: a folder or program that cannot be found counts as one whose
// permissions could not be read, never as nothing to judge.
InstallFolderSecurity::Entry readOne(const std::string& path, const std::optional<std::string>& substitute,
                                     bool mayBeMissing) {
    InstallFolderSecurity::Entry entry;
    entry.path = path;
    entry.exists = true;
    // The sddl stays empty, so a folder or program that was not found is reported as unreadable,
    // with this error.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        entry.error = GetLastError();
        entry.exists = !(mayBeMissing && (entry.error == ERROR_FILE_NOT_FOUND || entry.error == ERROR_PATH_NOT_FOUND));
        return entry;
    }
    if (substitute) {
        entry.sddl = *substitute;
        return entry;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Only the owner and DACL are read, the two parts the judging looks at.
    entry.error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                                        &descriptor);
    if (entry.error != ERROR_SUCCESS) {
        return entry;
    }
    char* text = nullptr;
    // On success the text is copied and freed; on failure sddl stays empty with the error set.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
        entry.sddl = text;
        LocalFree(text);
    } else {
        entry.error = GetLastError();
    }
    LocalFree(descriptor);
    return entry;
}

}  // namespace

std::vector<InstallFolderSecurity::Entry> read(const std::string& folder, const std::string& library) {
    const std::optional<std::string> substitute = wineTestDescriptor();
    // The order folder, program, library is the order problem() reports in.
    return {readOne(folder, substitute, false),
            readOne(folder + "\\velmora_credential_service.exe", substitute, false),
            readOne(library, substitute, true)};
}

}  // namespace InstallFolderProbe
