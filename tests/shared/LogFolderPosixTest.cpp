#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shared/LogFolder.h"
#include "shared/LogPlatform.h"

namespace fs = std::filesystem;

// A folder of another account on the path, as a local user would leave it before the product
// arrives: refused, and nothing is created in it.
TEST(LogFolderPosix, AFolderOfAnotherAccountIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another account";
    }
    const auto base = fs::temp_directory_path() / "velmora-logfolder-foreign";
    fs::remove_all(base);
    fs::create_directories(base / "Velmora");
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown((base / "Velmora").c_str(), kNobody, kNobody), 0);

    LogPlatform::FolderFileSystem fileSystem;
    const auto facts = fileSystem.inspect(base / "Velmora");
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.trustedOwner);
    std::string reason;
    EXPECT_EQ(LogFolder::prepare(base, {"Velmora", "CredentialProvider", "Logs"}, fileSystem, reason),
              LogFolder::Result::refused);
    EXPECT_EQ(reason, (base / "Velmora").string() + " is not owned by LocalSystem or Administrators");
    EXPECT_TRUE(fs::is_empty(base / "Velmora"));
    fs::remove_all(base);
}

// What the folders are created with natively: for the owner alone (the DACL's stand-in).
TEST(LogFolderPosix, CreatedFoldersAreForTheOwnerAlone) {
    const auto base = fs::temp_directory_path() / "velmora-logfolder-mode";
    fs::remove_all(base);
    fs::create_directories(base);
    LogPlatform::FolderFileSystem fileSystem;
    std::string reason;
    ASSERT_EQ(LogFolder::prepare(base, {"Velmora", "Logs"}, fileSystem, reason), LogFolder::Result::ready);
    for (const auto& folder : {base / "Velmora", base / "Velmora" / "Logs"}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    fs::remove_all(base);
}

// An earlier version's folders, open to the group and others (the stand-in for inherited
// permissions), are given back to the owner alone; a link is not followed and its target keeps
// its permissions.
TEST(LogFolderPosix, OpenFoldersAreProtectedAndALinksTargetIsLeftAlone) {
    const auto base = fs::temp_directory_path() / "velmora-logfolder-protect";
    fs::remove_all(base);
    fs::create_directories(base / "Velmora" / "CredentialProvider");
    fs::create_directories(base / "elsewhere");
    for (const auto& folder : {base / "Velmora", base / "Velmora" / "CredentialProvider", base / "elsewhere"}) {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    fs::create_directory_symlink(base / "elsewhere", base / "Velmora" / "CredentialProvider" / "Logs");

    LogPlatform::FolderFileSystem fileSystem;
    EXPECT_TRUE(fileSystem.inspect(base / "Velmora").unprotected);
    const LogFolder::Protection protection =
        LogFolder::protectExisting(base, {"Velmora", "CredentialProvider", "Logs"}, fileSystem);
    EXPECT_EQ(protection.protectedFolders,
              (std::vector<fs::path>{base / "Velmora", base / "Velmora" / "CredentialProvider"}));
    EXPECT_TRUE(protection.failedFolders.empty());
    EXPECT_EQ(fs::status(base / "Velmora").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(base / "Velmora" / "CredentialProvider").permissions(), fs::perms::owner_all);
    EXPECT_NE(fs::status(base / "elsewhere").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fileSystem.inspect(base / "Velmora").unprotected);
    // The link itself is never changed, even when asked directly.
    EXPECT_FALSE(fileSystem.protect(base / "Velmora" / "CredentialProvider" / "Logs"));
    EXPECT_NE(fs::status(base / "elsewhere").permissions(), fs::perms::owner_all);
    fs::remove_all(base);
}
