/*
 * Builds a security descriptor from the SDDL text kDescriptor for each object, exposes it through
 * SECURITY_ATTRIBUTES and frees it with LocalFree on destruction. isTrustedOwner accepts an owner
 * that is LocalSystem, Administrators or the given account.
 */
#include "shared/LogFolderSecurity.h"

#include <sddl.h>

LogFolderSecurity::LogFolderSecurity() {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDescriptor, SDDL_REVISION_1, &descriptor_, nullptr)) {
        // Reset to null so the destructor frees nothing, and attributes_ is left unset.
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

LogFolderSecurity::~LogFolderSecurity() {
    if (descriptor_ != nullptr) {
        LocalFree(descriptor_);
    }
}

bool LogFolderSecurity::isTrustedOwner(PSID owner, PSID self) {
    if (owner == nullptr || !IsValidSid(owner)) {
        return false;
    }
    return IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
           (self != nullptr && IsValidSid(self) && EqualSid(owner, self));
}
