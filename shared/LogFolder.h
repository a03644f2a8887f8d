#pragma once

#include <filesystem>
#include <string>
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
};

// The operating system calls the rules need; the logger passes the real ones, tests a fake.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Examines the entry itself, never what a link points at.
    virtual Facts inspect(const std::filesystem::path& folder) = 0;
    // Creates one folder that only LocalSystem and Administrators may use. False when it was not
    // created, whatever the reason (it may exist by now).
    virtual bool createProtected(const std::filesystem::path& folder) = 0;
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

}  // namespace LogFolder
