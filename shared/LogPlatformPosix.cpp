#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "shared/LogPlatform.h"

// Stand-ins for the native build, where the logger only runs in tests.
namespace LogPlatform {

void debuggerOutput(const std::string& text) {
    std::cerr << text << std::flush;
}

// Tests point VELMORA_DATA_DIR at a temporary folder; otherwise the system's temporary folder.
// Created when missing, as the machine's data folder always exists on Windows.
std::filesystem::path commonAppDataFolder() {
    if (const char* folder = std::getenv("VELMORA_DATA_DIR"); folder != nullptr && *folder != '\0') {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return folder;
    }
    std::error_code error;
    return std::filesystem::temp_directory_path(error);
}

std::string executablePath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string modulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        return info.dli_fname;
    }
    // The main program is reported by the name it was started with; its file is /proc/self/exe.
    return executablePath();
}

std::filesystem::path moduleFile() {
    return modulePath();
}

// root stands for LocalSystem and Administrators; the process's own account is trusted too, as
// on Windows.
LogFolder::Facts FolderFileSystem::inspect(const std::filesystem::path& folder) {
    LogFolder::Facts facts;
    struct stat entry {};
    if (lstat(folder.c_str(), &entry) != 0) {
        return facts;
    }
    facts.exists = true;
    facts.link = S_ISLNK(entry.st_mode);
    facts.trustedOwner = entry.st_uid == 0 || entry.st_uid == geteuid();
    // Created for the owner alone; any bit for the group or others stands for inherited permissions.
    facts.unprotected = !facts.link && (entry.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    return facts;
}

bool FolderFileSystem::createProtected(const std::filesystem::path& folder) {
    return mkdir(folder.c_str(), S_IRWXU) == 0;
}

bool FolderFileSystem::protect(const std::filesystem::path& folder) {
    const int entry = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
        return false;
    }
    const bool changed = fchmod(entry, S_IRWXU) == 0;
    close(entry);
    return changed;
}

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

// unlink never follows a link; the check keeps links and folders out all the same.
bool deletePlainFile(const std::filesystem::path& path) {
    return isPlainFile(path) && unlink(path.c_str()) == 0;
}

}  // namespace LogPlatform
