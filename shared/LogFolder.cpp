#include "shared/LogFolder.h"

namespace LogFolder {

namespace {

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

}  // namespace LogFolder
