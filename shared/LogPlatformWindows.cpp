#include <windows.h>
#include <shlobj.h>

#include "shared/LogPlatform.h"

namespace LogPlatform {

void debuggerOutput(const std::string& text) {
    OutputDebugStringA(text.c_str());
}

std::filesystem::path commonAppDataFolder() {
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    return std::filesystem::path(folder);
}

std::string executablePath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string modulePath() {
    // Found from the address of this very function; the reference count stays as it is so a
    // library that asks where it lives does not keep itself loaded.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&modulePath), &module);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

}  // namespace LogPlatform
