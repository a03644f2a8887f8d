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

namespace {

// Found from the address of this very function; the reference count stays as it is so a library
// that asks where it lives does not keep itself loaded.
HMODULE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&thisModule), &module);
    return module;
}

}  // namespace

std::string modulePath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(thisModule(), path, MAX_PATH);
    return path;
}

// The narrow name is in the ANSI code page, which a std::filesystem::path built from it would
// read as UTF-8; the wide name needs no conversion.
std::filesystem::path moduleFile() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(thisModule(), path, MAX_PATH);
    return std::filesystem::path(path);
}

}  // namespace LogPlatform
