#pragma once

#include <windows.h>

// The permissions of the log folders, apart from the logger so that tests can read back what
// the folders are created with: Wine keeps no folder's descriptor.
class LogFolderSecurity {
public:
    // Owner left to the creating token (LocalSystem, or Administrators for an elevated
    // administrator); a protected DACL, so nothing is inherited from the machine's data folder:
    // LocalSystem and Administrators full control, inherited by every file and folder below.
    static constexpr const wchar_t* kDescriptor = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

    LogFolderSecurity();
    ~LogFolderSecurity();
    LogFolderSecurity(const LogFolderSecurity&) = delete;
    LogFolderSecurity& operator=(const LogFolderSecurity&) = delete;

    // Null when the descriptor could not be built: then nothing may be created with it.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

    // True for the owners a log folder may have: LocalSystem, Administrators, or `self`, the
    // account of this process (which gains nothing by writing where it could write anyway).
    static bool isTrustedOwner(PSID owner, PSID self);

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // LocalAlloc'ed by the SDDL conversion
    SECURITY_ATTRIBUTES attributes_ = {};
};
