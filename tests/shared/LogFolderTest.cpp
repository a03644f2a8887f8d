/*
 * Tests how LogFolder walks the chain of folders below a base path, using a fake file system that
 * records every inspect, create and protect call, plus a fixture on the real disk. prepare is
 * driven through table cases where each folder may be missing, ours, a link or foreign-owned, may
 * appear while being created, or may fail to create. Each case checks the result, which folders
 * were created and the refusal reason. isUnprotected is checked against SDDL strings, and
 * protectExisting against folder states and failing protect calls. The on-disk tests create real
 * folders and check that a directory symlink is refused without anything being written into its
 * target.
 */
#include "shared/LogFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shared/LogPlatform.h"

namespace fs = std::filesystem;

namespace {

// A file system of folder facts; creation can be made to fail, or to lose a race against
// someone who creates the folder first.
class FakeFileSystem : public LogFolder::FileSystem {
public:
    // Records every inspected path so the first test can check the base itself is never inspected;
    // a path absent from folders yields Facts{}, which the cases use for a folder that is not
    // there.
    LogFolder::Facts inspect(const fs::path& folder) override {
        inspected.push_back(folder);
        const auto found = folders.find(folder);
        return found == folders.end() ? LogFolder::Facts{} : found->second;
    }
    // The race is checked before failCreate, so a raced path gets its raced facts stored and
    // reports a failed create, like losing to whoever made it first. A real success records the
    // path in created and stores it as existing, not a link and with a trusted owner.
    bool createProtected(const fs::path& folder) override {
        if (const auto raced = appearsOnCreate.find(folder); raced != appearsOnCreate.end()) {
            folders[folder] = raced->second;
            return false;
        }
        if (failCreate.count(folder) != 0) {
            return false;
        }
        created.push_back(folder);
        // Only three fields are given; the fourth, unprotected, keeps its default.
        folders[folder] = {true, false, true};
        return true;
    }
    // The call is recorded before the failure check, so the protectExisting test can tell a failed
    // attempt from no attempt. Success clears unprotected, adding an entry for the path if there
    // was none.
    bool protect(const fs::path& folder) override {
        protectCalls.push_back(folder);
        if (failProtect.count(folder) != 0) {
            return false;
        }
        folders[folder].unprotected = false;
        return true;
    }

    // Current facts per path, changed by createProtected and protect as the walk goes on.
    std::map<fs::path, LogFolder::Facts> folders;
    // Facts stored when createProtected is called for that path, standing for a folder someone
    // else made just before.
    std::map<fs::path, LogFolder::Facts> appearsOnCreate;
    std::set<fs::path> failCreate;
    std::set<fs::path> failProtect;
    std::vector<fs::path> inspected;
    std::vector<fs::path> created;
    std::vector<fs::path> protectCalls;
};

// Joined below the base in order, giving the three folders base/part0, base/part0/part1 and
// base/part0/part1/part2 that the tests name.
const std::vector<std::string> kParts = {"Velmora", "CredentialProvider", "Logs"};

}  // namespace

// Each case lists the folders that exist beforehand. The expected created list shows that only
// missing folders are made, and that a refusal or failure comes before anything further is
// created.
TEST(LogFolder, RefusesALinkOrAForeignOwnerAnywhereOnThePathAndCreatesOnlyWhatIsMissing) {
    const fs::path base = "data";
    const fs::path velmora = base / "Velmora";
    const fs::path provider = velmora / "CredentialProvider";
    const fs::path logs = provider / "Logs";
    // Field order is exists, link, trustedOwner.
    const LogFolder::Facts ours{true, false, true};
    const LogFolder::Facts link{true, true, true};
    const LogFolder::Facts foreign{true, false, false};
    // Both a link and a foreign owner: the expected reason names the link, so the link check must
    // come before the owner check.
    const LogFolder::Facts foreignLink{true, true, false};

    struct Case {
        const char* name;
        std::map<fs::path, LogFolder::Facts> existing;
        std::map<fs::path, LogFolder::Facts> appearsOnCreate;
        std::set<fs::path> failCreate;
        LogFolder::Result result;
        std::vector<fs::path> created;
        std::string reason;
    };
    // A refusal reason is the folder's full path followed by one of these texts.
    const std::string linkText = " is a link or junction";
    const std::string ownerText = " is not owned by LocalSystem or Administrators";
    const Case cases[] = {
        {"nothing there yet", {}, {}, {}, LogFolder::Result::ready, {velmora, provider, logs}, ""},
        {"all there and ours", {{velmora, ours}, {provider, ours}, {logs, ours}}, {}, {}, LogFolder::Result::ready,
         {}, ""},
        {"only the first there", {{velmora, ours}}, {}, {}, LogFolder::Result::ready, {provider, logs}, ""},
        {"a user's folder first on the path", {{velmora, foreign}}, {}, {}, LogFolder::Result::refused, {},
         velmora.string() + ownerText},
        {"a link in the middle", {{velmora, ours}, {provider, link}}, {}, {}, LogFolder::Result::refused, {},
         provider.string() + linkText},
        {"a foreign link: the link is named", {{velmora, foreignLink}}, {}, {}, LogFolder::Result::refused, {},
         velmora.string() + linkText},
        {"a user's Logs folder", {{velmora, ours}, {provider, ours}, {logs, foreign}}, {}, {},
         LogFolder::Result::refused, {}, logs.string() + ownerText},
        {"a user's folder created in the race", {{velmora, ours}}, {{provider, foreign}}, {},
         LogFolder::Result::refused, {}, provider.string() + ownerText},
        {"our own folder created in the race", {}, {{velmora, ours}}, {}, LogFolder::Result::ready,
         {provider, logs}, ""},
        {"creation fails", {{velmora, ours}}, {}, {provider}, LogFolder::Result::failed, {}, ""},
    };
    // A fresh fake per case keeps recorded calls and facts from leaking into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fileSystem;
        fileSystem.folders = c.existing;
        fileSystem.appearsOnCreate = c.appearsOnCreate;
        fileSystem.failCreate = c.failCreate;
        // In these cases reason stays empty for both the ready and the failed results.
        std::string reason;
        EXPECT_EQ(LogFolder::prepare(base, kParts, fileSystem, reason), c.result);
        EXPECT_EQ(fileSystem.created, c.created);
        EXPECT_EQ(reason, c.reason);
        // The machine's data folder itself is never the rules' business.
        for (const auto& path : fileSystem.inspected) {
            // This also covers folders inspected again after a lost race.
            EXPECT_NE(path, base);
        }
    }
}

// The descriptors the folders may carry, as Windows writes them.
TEST(LogFolder, AFolderIsUnprotectedWhenItInheritsOrLetsOthersIn) {
    // isUnprotected takes the descriptor as SDDL text and reports whether protectExisting should
    // tighten it.
    struct Case {
        const char* what;
        const char* sddl;
        bool unprotected;
    };
    // By these cases a folder is unprotected when its DACL is not marked protected, carries
    // inherited or CREATOR OWNER entries, or allows anyone beyond SY and BA. A deny entry does not
    // count. NO_ACCESS_CONTROL gives true, while text that cannot be parsed or has no DACL part
    // gives false.
    const Case cases[] = {
        {"as created", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"as created by an elevated administrator", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"an earlier version's folder: ProgramData's permissions inherited",
         "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
         "(A;CIID;DCLCRPCR;;;BU)",
         true},
        {"protected, yet Users may read", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", true},
        {"protected, with CREATOR OWNER's entry for what is created below",
         "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)", true},
        {"protected, a deny entry for Users", "O:SYD:P(D;OICI;FA;;;BU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"not protected though only ours", "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"no DACL", "O:SYD:NO_ACCESS_CONTROL", true},
        // What Wine makes up from Unix permissions.
        {"Wine's descriptor", "O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)", true},
        {"a descriptor that cannot be read", "O:SYD:P(A;OICI;FA;;;SY", false},
        {"no DACL part", "O:SY", false},
    };
    // Each case stands alone; SCOPED_TRACE names the failing descriptor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LogFolder::isUnprotected(c.sddl), c.unprotected);
    }
}

// protectExisting walks the same chain but only inspects and protects; it never creates.
TEST(LogFolder, OnlyOurOwnUnprotectedFoldersAreProtectedAndTheWalkStopsWhereTheLoggerRefuses) {
    const fs::path base = "data";
    const fs::path velmora = base / "Velmora";
    const fs::path provider = velmora / "CredentialProvider";
    const fs::path logs = provider / "Logs";
    // The fourth field is unprotected: ours is already protected, oursOpen still needs protecting.
    const LogFolder::Facts ours{true, false, true, false};
    const LogFolder::Facts oursOpen{true, false, true, true};
    const LogFolder::Facts link{true, true, true, true};
    const LogFolder::Facts foreign{true, false, false, true};

    struct Case {
        const char* name;
        std::map<fs::path, LogFolder::Facts> existing;
        std::set<fs::path> failProtect;
        std::vector<fs::path> protectedFolders;
        std::vector<fs::path> failedFolders;
    };
    // By these cases the walk stops at a missing folder, at a link and at a foreign folder, but
    // not at a failed protect. In the last case the first folder fails and the second is still
    // protected.
    const Case cases[] = {
        {"all protected", {{velmora, ours}, {provider, ours}, {logs, ours}}, {}, {}, {}},
        {"an earlier version's folders", {{velmora, oursOpen}, {provider, oursOpen}, {logs, oursOpen}}, {},
         {velmora, provider, logs}, {}},
        {"only the last one open", {{velmora, ours}, {provider, ours}, {logs, oursOpen}}, {}, {logs}, {}},
        {"nothing there", {}, {}, {}, {}},
        {"a link is never changed, nor what lies past it", {{velmora, oursOpen}, {provider, link}, {logs, oursOpen}},
         {}, {velmora}, {}},
        {"a foreign folder is not ours to change", {{velmora, foreign}, {provider, oursOpen}}, {}, {}, {}},
        {"a change that fails", {{velmora, oursOpen}, {provider, oursOpen}}, {velmora}, {provider}, {velmora}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fileSystem;
        fileSystem.folders = c.existing;
        fileSystem.failProtect = c.failProtect;
        // Returns the folders it protected and the ones it failed to protect, each in walk order.
        const LogFolder::Protection protection = LogFolder::protectExisting(base, kParts, fileSystem);
        EXPECT_EQ(protection.protectedFolders, c.protectedFolders);
        EXPECT_EQ(protection.failedFolders, c.failedFolders);
        // Even with missing folders, nothing is created.
        EXPECT_TRUE(fileSystem.created.empty());
    }
}

// The real file system: folders are created, links are seen as links and never entered.
class LogFolderOnDisk : public testing::Test {
protected:
    // Each test gets its own folder under the temp directory, named by the test, and it is emptied
    // first so files left from a previous run cannot change the result.
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("velmora-logfolder-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    // The platform file system, used both by prepare and by the direct inspect call below.
    LogPlatform::FolderFileSystem fileSystem_;
};

TEST_F(LogFolderOnDisk, CreatesTheMissingFoldersAndAcceptsThemNextTime) {
    std::string reason;
    ASSERT_EQ(LogFolder::prepare(base_, kParts, fileSystem_, reason), LogFolder::Result::ready);
    EXPECT_TRUE(fs::is_directory(base_ / "Velmora" / "CredentialProvider" / "Logs"));
    // Inspected directly to check that the first created folder passes the same checks prepare
    // applies.
    const auto facts = fileSystem_.inspect(base_ / "Velmora");
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.link);
    EXPECT_TRUE(facts.trustedOwner);
    // A second prepare finds all three folders present and must accept them, leaving reason empty.
    EXPECT_EQ(LogFolder::prepare(base_, kParts, fileSystem_, reason), LogFolder::Result::ready);
    EXPECT_EQ(reason, "");
}

TEST_F(LogFolderOnDisk, ALinkedFolderIsRefusedAndItsTargetLeftAlone) {
    const auto elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere);
    std::error_code error;
    // The error_code overload lets systems without symlink support skip instead of throwing.
    fs::create_directory_symlink(elsewhere, base_ / "Velmora", error);
    if (error) {
        GTEST_SKIP() << "no symbolic links on this file system; the installation test shows links under Wine";
    }
    std::string reason;
    EXPECT_EQ(LogFolder::prepare(base_, kParts, fileSystem_, reason), LogFolder::Result::refused);
    EXPECT_EQ(reason, (base_ / "Velmora").string() + " is a link or junction");
    // The target must stay empty: nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
