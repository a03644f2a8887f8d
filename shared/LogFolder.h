#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The rules that keep the log folder from being a lever against the processes that log there
// (LocalSystem in the service and in LogonUI): a folder that someone else owns, or a link that
// points elsewhere, must never receive our files nor see our clean-up.
namespace LogFolder {

// What the operating system says about one folder on the path.
struct Facts {
    bool exists = false;
    // A symbolic link, a junction or any other reparse point.
    bool link = false;
    // Owned by LocalSystem, the Administrators group or the account this process runs as.
    bool trustedOwner = false;
    // Its permissions are not the protected ones it is created with: it inherits from the
    // machine's data folder (users may read it there) or lets someone else in. Folders made by
    // earlier versions are like this.
    bool unprotected = false;
};

// The rule for `unprotected` on Windows, from the folder's owner and DACL as SDDL: a DACL that
// is not protected, a null DACL, or one that allows anything to anyone but LocalSystem and
// Administrators. A descriptor that cannot be read is left alone.
bool isUnprotected(std::string_view sddl);

// The operating system calls the rules need; the logger passes the real ones, tests a fake.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Examines the entry itself, never what a link points at.
    virtual Facts inspect(const std::filesystem::path& folder) = 0;
    // Creates one folder that only LocalSystem and Administrators may use. False when it was not
    // created, whatever the reason (it may exist by now).
    virtual bool createProtected(const std::filesystem::path& folder) = 0;
    // Gives the existing folder the permissions createProtected() gives, through a handle of the
    // entry itself, never what a link leads to. False when it could not.
    virtual bool protect(const std::filesystem::path& folder) = 0;
};

enum class Result {
    ready,    // every folder exists, is a plain folder and has a trusted owner
    refused,  // a folder is a link or has a foreign owner: write nothing below it, ever
    failed,   // a folder could not be created; a later attempt may succeed
};

// Walks base/parts[0], base/parts[0]/parts[1], ... in turn, creating what is missing with the
// protected permissions. `base` itself (the machine's data folder) is not examined. On refused,
// `reason` says which folder and why, for the one line the logger writes about it.
Result prepare(const std::filesystem::path& base, const std::vector<std::string>& parts, FileSystem& fileSystem,
               std::string& reason);

// Walks the same folders and gives each that is unprotected the protected permissions, stopping
// at a folder that is missing, a link or foreign-owned (the logger refuses those). Run by the
// service, which runs as LocalSystem: the folders of earlier versions inherit the machine data
// folder's permissions. Hands back the folders it protected and those it could not.
struct Protection {
    std::vector<std::filesystem::path> protectedFolders;
    std::vector<std::filesystem::path> failedFolders;
};
Protection protectExisting(const std::filesystem::path& base, const std::vector<std::string>& parts,
                           FileSystem& fileSystem);

}  // namespace LogFolder
