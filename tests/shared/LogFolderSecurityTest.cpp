/*
 * Checks the security descriptor LogFolderSecurity builds for log folders, the rule for who may
 * own a log folder, and, through LogPlatform::FolderFileSystem, what a folder created with that
 * descriptor looks like. The first test reads the DACL back entry by entry with the Win32 security
 * calls. The second runs isTrustedOwner over a table of SIDs, building well-known ones with
 * CreateWellKnownSid and account ones from their text form. The third creates a real folder in the
 * temp directory and removes it at the end.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/LogFolderSecurity.h"
#include "shared/LogPlatform.h"

namespace fs = std::filesystem;

namespace {

// Starts from the largest SID size and trims the vector to the size CreateWellKnownSid reports. An
// empty vector means the call failed, which the table test asserts against.
std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        return {};
    }
    sid.resize(size);
    return sid;
}

std::vector<BYTE> sidFromText(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) {
        return {};
    }
    // The SID is copied out by its length so that the buffer the conversion allocated can be freed
    // with LocalFree at once.
    std::vector<BYTE> bytes(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

}  // namespace

// Read back from the descriptor itself: Wine hands the folder a descriptor of its own.
TEST(LogFolderSecurity, FoldersAreForLocalSystemAndAdministratorsAloneAndInheritNothing) {
    LogFolderSecurity security;
    ASSERT_NE(security.attributes(), nullptr);
    // The attributes must carry this very descriptor, with a handle that child processes do not
    // inherit.
    EXPECT_EQ(security.attributes()->lpSecurityDescriptor, security.descriptor());
    EXPECT_FALSE(security.attributes()->bInheritHandle);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security.descriptor(), &control, &revision));
    EXPECT_NE(control & SE_DACL_PRESENT, 0);
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the machine data folder's permissions must not flow in";

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security.descriptor(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL would let everyone in";
    ACL_SIZE_INFORMATION size = {};
    ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation));
    // There must be exactly two entries, checked in order against expected: LocalSystem first,
    // then Administrators.
    ASSERT_EQ(size.AceCount, 2u);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD index = 0; index < size.AceCount; ++index) {
        SCOPED_TRACE(index);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, index, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // Both inherit flags make each entry pass to the files and subfolders created inside.
        EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
        // SidStart is the start of the SID stored inside the ACE, and IsWellKnownSid takes a
        // non-const pointer, hence the const_cast.
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), expected[index]));
    }

    // No owner in it: the creating token's (LocalSystem, or Administrators when elevated) is kept.
    PSID owner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(security.descriptor(), &owner, &defaulted));
    EXPECT_EQ(owner, nullptr);
}

TEST(LogFolderSecurity, OnlyLocalSystemAdministratorsOrTheProcessItselfMayOwnALogFolder) {
    auto system = wellKnownSid(WinLocalSystemSid);
    auto administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    auto users = wellKnownSid(WinBuiltinUsersSid);
    auto everyone = wellKnownSid(WinWorldSid);
    auto authenticated = wellKnownSid(WinAuthenticatedUserSid);
    // self and otherUser differ only in their last part, so only an exact match with the process's
    // own account may pass.
    auto self = sidFromText(L"S-1-5-21-1111-2222-3333-1001");
    auto otherUser = sidFromText(L"S-1-5-21-1111-2222-3333-1002");
    struct Case {
        const char* name;
        std::vector<BYTE>* owner;
        bool trusted;
    };
    const Case cases[] = {
        {"LocalSystem", &system, true},
        {"Administrators", &administrators, true},
        {"the process's own account", &self, true},
        {"Users", &users, false},
        {"Everyone", &everyone, false},
        {"Authenticated Users", &authenticated, false},
        {"another user", &otherUser, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.owner->empty());
        EXPECT_EQ(LogFolderSecurity::isTrustedOwner(c.owner->data(), self.data()), c.trusted);
    }
    // A null owner is never trusted. A null process account only removes the self match, so
    // LocalSystem still passes.
    EXPECT_FALSE(LogFolderSecurity::isTrustedOwner(nullptr, self.data()));
    EXPECT_FALSE(LogFolderSecurity::isTrustedOwner(otherUser.data(), nullptr));
    EXPECT_TRUE(LogFolderSecurity::isTrustedOwner(system.data(), nullptr));
}

// What Wine shows of the real calls: a folder created with the descriptor is a plain folder whose
// owner (Wine reports the account it runs as) passes the rule; a file is not a folder.
TEST(LogFolderSecurity, AFolderCreatedWithTheDescriptorPassesTheRules) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id in the name keeps concurrent runs apart.
    const fs::path folder = fs::path(temp) / ("velmora-protected-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder);
    LogPlatform::FolderFileSystem fileSystem;
    ASSERT_TRUE(fileSystem.createProtected(folder));
    // The second call must fail, so a folder counts as created only by the call that made it.
    EXPECT_FALSE(fileSystem.createProtected(folder)) << "an existing folder is never taken as created";
    const auto facts = fileSystem.inspect(folder);
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.link);
    EXPECT_TRUE(facts.trustedOwner);
    // A missing path is reported as not existing rather than as an error.
    EXPECT_FALSE(fileSystem.inspect(folder / "missing").exists);
    EXPECT_FALSE(LogPlatform::isPlainFile(folder));
    fs::remove_all(folder);
}
