#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shared/LogFolderSecurity.h"
#include "shared/LogPlatform.h"
#include "shared/UniqueHandle.h"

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

namespace {

// The account this process runs as (LocalSystem for the service and LogonUI), or an empty
// buffer when it cannot be read.
std::vector<BYTE> processUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const UniqueHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(owned.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(owned.get(), TokenUser, user.data(), size, &size)) {
        return {};
    }
    return user;
}

// Owns a descriptor that a security call allocated with LocalAlloc.
struct LocalDescriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~LocalDescriptor() {
        if (descriptor != nullptr) {
            LocalFree(descriptor);
        }
    }
};

}  // namespace

// The path's own attributes tell a link or junction (the handle opened below would not: Wine
// reports a link's target there); the owner is read from a handle of the entry itself.
LogFolder::Facts FolderFileSystem::inspect(const std::filesystem::path& folder) {
    LogFolder::Facts facts;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return facts;
    }
    facts.exists = true;
    facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const UniqueHandle entry(CreateFileW(folder.c_str(), READ_CONTROL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
    if (!entry) {
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (GetFileInformationByHandle(entry.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        facts.link = true;
    }
    PSID owner = nullptr;
    LocalDescriptor descriptor;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetSecurityInfo(entry.get(), SE_FILE_OBJECT, parts, &owner, nullptr, nullptr, nullptr,
                        &descriptor.descriptor) != ERROR_SUCCESS) {
        return facts;
    }
    std::vector<BYTE> user = processUser();
    const PSID self = user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    facts.trustedOwner = LogFolderSecurity::isTrustedOwner(owner, self);
    char* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.descriptor, SDDL_REVISION_1, parts, &text,
                                                             nullptr)) {
        facts.unprotected = LogFolder::isUnprotected(text);
        LocalFree(text);
    }
    return facts;
}

bool FolderFileSystem::createProtected(const std::filesystem::path& folder) {
    LogFolderSecurity security;
    return security.attributes() != nullptr && CreateDirectoryW(folder.c_str(), security.attributes());
}

// Through a handle of the entry itself, checked to be no reparse point: a link put in place
// between the look and the change leads nowhere. Windows hands the protected, inheritable
// entries down to what the folder holds.
bool FolderFileSystem::protect(const std::filesystem::path& folder) {
    LogFolderSecurity security;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (security.descriptor() == nullptr ||
        !GetSecurityDescriptorDacl(security.descriptor(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        return false;
    }
    const UniqueHandle entry(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!entry || !GetFileInformationByHandle(entry.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
            FILE_ATTRIBUTE_DIRECTORY) {
        return false;
    }
    return SetSecurityInfo(entry.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool isPlainFile(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

namespace {

// The name the open handle leads to ("\\?\" dropped) is `path` itself, letter case aside.
bool reachedUnderItsOwnName(HANDLE file, const std::filesystem::path& path) {
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= final.size()) {
        return false;
    }
    final.resize(length);
    constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
    if (std::wstring_view(final).substr(0, kLongPathPrefix.size()) == kLongPathPrefix) {
        final.erase(0, kLongPathPrefix.size());
    }
    std::wstring expected = path.wstring();
    std::replace(expected.begin(), expected.end(), L'/', L'\\');
    return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), expected.data(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Opened without following a reparse point, checked, and deleted through the same handle, so
// nothing can be swapped in between. A file system that resolves links on open anyway (Wine
// does for links to files) is caught by the name the handle leads to.
bool deletePlainFile(const std::filesystem::path& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !reachedUnderItsOwnName(file.get(), path)) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

}  // namespace LogPlatform
