#pragma once

#include <filesystem>
#include <string>

#include "shared/LogFolder.h"

// The few things the logger needs from the operating system. The Windows build uses the real
// calls; the native build has stand-ins so the logger can run in unit tests.
namespace LogPlatform {

// Sends one string to the debugger output.
void debuggerOutput(const std::string& text);

// The machine's common application data folder.
std::filesystem::path commonAppDataFolder();

std::string executablePath();
std::string modulePath();
// The same file as modulePath(), as a path that keeps every character of its name.
std::filesystem::path moduleFile();

// The log folder's file system: links are examined, never followed.
class FolderFileSystem : public LogFolder::FileSystem {
public:
    LogFolder::Facts inspect(const std::filesystem::path& folder) override;
    bool createProtected(const std::filesystem::path& folder) override;
    bool protect(const std::filesystem::path& folder) override;
};

// True for a file that is neither a folder nor a link of any kind (symbolic link, junction or
// other reparse point), as far as its entry tells.
bool isPlainFile(const std::filesystem::path& path);
// Deletes `path` only when it is a plain file that is reached under that very name, never a link
// or what a link leads to. False when it was left alone or could not be deleted.
bool deletePlainFile(const std::filesystem::path& path);

}  // namespace LogPlatform
