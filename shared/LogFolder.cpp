/*
 * Applies the log-folder rules one folder at a time, walking from base down through each part.
 * prepare creates missing folders and stops at the first one that is a link or has a foreign
 * owner, and says why. protectExisting re-permissions existing unprotected folders and stops where
 * prepare would refuse or where a folder is missing. isUnprotected works out the unprotected fact
 * from a folder's SDDL text.
 */
#include "shared/LogFolder.h"

#include "shared/SecurityDescriptorText.h"

namespace LogFolder {

namespace {

// The link check comes first, so a link with a trusted owner is still refused as a link.
bool refuse(const Facts& facts, const std::filesystem::path& folder, std::string& reason) {
    if (facts.link) {
        reason = folder.string() + " is a link or junction";
        return true;
    }
    if (!facts.trustedOwner) {
        reason = folder.string() + " is not owned by LocalSystem or Administrators";
        return true;
    }
    return false;
}

}  // namespace

Result prepare(const std::filesystem::path& base, const std::vector<std::string>& parts, FileSystem& fileSystem,
               std::string& reason) {
    std::filesystem::path folder = base;
    for (const auto& part : parts) {
        folder /= part;
        Facts facts = fileSystem.inspect(folder);
        if (!facts.exists) {
            // A folder this call created is not inspected again, since it was just made with the
            // protected permissions.
            if (fileSystem.createProtected(folder)) {
                continue;
            }
            // Someone may have created it between the look and the creation: judge what is there.
            facts = fileSystem.inspect(folder);
            if (!facts.exists) {
                return Result::failed;
            }
        }
        if (refuse(facts, folder, reason)) {
            return Result::refused;
        }
    }
    return Result::ready;
}

bool isUnprotected(std::string_view sddl) {
    const auto descriptor = SecurityDescriptorText::parse(sddl);
    // A descriptor that fails to parse, or that has no DACL part at all, counts as protected.
    if (!descriptor || !descriptor->daclPresent) {
        return false;
    }
    // A null DACL lets everyone in, and an unprotected one takes inherited entries, so either
    // counts without looking at the entries.
    if (descriptor->daclNull || !descriptor->daclProtected) {
        return true;
    }
    for (const auto& ace : descriptor->aces) {
        if (ace.allows() && ace.trustee != SecurityDescriptorText::kLocalSystem &&
            ace.trustee != SecurityDescriptorText::kAdministrators) {
            return true;
        }
    }
    return false;
}

Protection protectExisting(const std::filesystem::path& base, const std::vector<std::string>& parts,
                           FileSystem& fileSystem) {
    Protection protection;
    std::filesystem::path folder = base;
    for (const auto& part : parts) {
        folder /= part;
        const Facts facts = fileSystem.inspect(folder);
        // For example, with parts Velmora, CredentialProvider and Logs, a CredentialProvider that
        // is a link leaves only Velmora considered.
        if (!facts.exists || facts.link || !facts.trustedOwner) {
            break;
        }
        if (facts.unprotected) {
            (fileSystem.protect(folder) ? protection.protectedFolders : protection.failedFolders).push_back(folder);
        }
    }
    return protection;
}

}  // namespace LogFolder
