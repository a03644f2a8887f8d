#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

#include "shared/LogPlatform.h"

// Stand-ins for the native build, where the logger only runs in tests.
namespace LogPlatform {

void debuggerOutput(const std::string& text) {
    std::cerr << text << std::flush;
}

// Tests point VELMORA_DATA_DIR at a temporary folder; otherwise the system's temporary folder.
std::filesystem::path commonAppDataFolder() {
    if (const char* folder = std::getenv("VELMORA_DATA_DIR"); folder != nullptr && *folder != '\0') {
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

}  // namespace LogPlatform
