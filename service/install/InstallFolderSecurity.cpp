#include "service/install/InstallFolderSecurity.h"

#include <cstdint>

#include "shared/SecurityDescriptorText.h"

namespace InstallFolderSecurity {

namespace {

// Rights that change the object: write or append data (in a folder: add a file or a folder),
// write extended attributes, delete a child, write attributes, delete, write the DACL, take the
// ownership; and the generic rights that include writing.
constexpr std::uint32_t kChangingRights = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 |
                                          0x02000000 /* maximum allowed */ | 0x10000000 /* generic all */ |
                                          0x40000000 /* generic write */;
constexpr const char* kUnreadable = "anyone (the permissions could not be read)";

}  // namespace

bool isTrusted(std::string_view sid) {
    using namespace SecurityDescriptorText;
    return sid == kLocalSystem || sid == kAdministrators || sid == kTrustedInstaller;
}

std::optional<std::string> otherWriter(std::string_view sddl) {
    const auto descriptor = SecurityDescriptorText::parse(sddl);
    if (!descriptor || descriptor->owner.empty() || !descriptor->daclPresent) {
        return kUnreadable;
    }
    // The owner may always rewrite the DACL.
    if (!isTrusted(descriptor->owner)) {
        return "the owner " + SecurityDescriptorText::nameOf(descriptor->owner);
    }
    if (descriptor->daclNull) {
        return std::string("Everyone (no DACL)");
    }
    for (const auto& ace : descriptor->aces) {
        // Only allowing entries grant; an entry for what is created below does not apply here.
        if (ace.allows() && !ace.inheritOnly() && (ace.rights & kChangingRights) != 0 && !isTrusted(ace.trustee)) {
            return SecurityDescriptorText::nameOf(ace.trustee);
        }
    }
    return std::nullopt;
}

std::optional<std::string> problem(const std::vector<Entry>& entries) {
    for (const auto& entry : entries) {
        if (!entry.exists) {
            continue;
        }
        if (entry.sddl.empty()) {
            return entry.path + ": its permissions could not be read (error " + std::to_string(entry.error) + ")";
        }
        if (const std::optional<std::string> who = otherWriter(entry.sddl)) {
            return entry.path + " may be changed by " + *who +
                   ", not only by LocalSystem, Administrators and TrustedInstaller";
        }
    }
    return std::nullopt;
}

}  // namespace InstallFolderSecurity
