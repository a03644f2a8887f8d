/*
 * Tests InstallFolderSecurity on SDDL descriptors. otherWriter names an account beyond
 * LocalSystem, Administrators and TrustedInstaller that may change an object, or gives nullopt.
 * problem turns a list of entries into one message for the first entry at fault, and
 * evaluateStatus turns install-folder facts into a single status line. The constants are
 * descriptor fixtures for Program Files, a folder made inside it and a folder made directly under
 * the drive.
 */
#include "service/install/InstallFolderSecurity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/status/StatusReport.h"

namespace {

// A macro, so the SID can be joined into the string literals by adjacent-literal concatenation.
#define TI "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// C:\Program Files as Windows ships it, owned by TrustedInstaller.
constexpr const char* kProgramFiles =
    "O:" TI "G:" TI "D:PAI(A;;FA;;;" TI ")(A;CIIO;GA;;;" TI ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
    "(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
    "(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";
// A folder an elevated administrator made below it: owned by Administrators, everything inherited,
// CREATOR OWNER's entry only for what is created below.
constexpr const char* kFolderInProgramFiles =
    "O:BAG:SYD:AI(A;ID;FA;;;" TI ")(A;CIIOID;GA;;;" TI ")(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)"
    "(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;AC)";
// A folder an elevated administrator made directly below C:\, as it inherits from the drive.
constexpr const char* kFolderUnderDrive =
    "O:BAG:SYD:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
    "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)";

}  // namespace

TEST(InstallFolderSecurity, WhoElseMayChangeAFileOrFolder) {
    struct Case {
        const char* what;
        std::string sddl;
        std::optional<std::string> other;
    };
    // A std::string copy, so cases can append extra entries with +.
    const std::string inProgramFiles = kFolderInProgramFiles;
    // By these cases, an owner outside the accepted accounts is named as "the owner <SID>".
    // Inherit-only and deny entries grant nothing to the object itself. A conditional entry counts
    // when it grants a write right, and an unknown right counts for other accounts but not for an
    // accepted one. A missing owner, a missing DACL part or a malformed entry gives "anyone",
    // NO_ACCESS_CONTROL names Everyone, and an empty DACL names no one.
    const Case cases[] = {
        {"Program Files itself", kProgramFiles, std::nullopt},
        {"a folder made in Program Files", inProgramFiles, std::nullopt},
        {"a folder made under C:\\", kFolderUnderDrive, "Authenticated Users"},
        {"an explicit write entry for Users", inProgramFiles + "(A;;FW;;;BU)", "Users"},
        {"adding a file only", inProgramFiles + "(A;;0x2;;;BU)", "Users"},
        {"delete only", "O:BAD:P(A;;SD;;;IU)", "INTERACTIVE"},
        {"changing the permissions", "O:BAD:P(A;;WD;;;WD)", "Everyone"},
        {"taking the ownership", "O:BAD:P(A;;WO;;;AU)", "Authenticated Users"},
        {"generic all for one user", "O:BAD:P(A;;GA;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001"},
        {"an inherit-only write entry for Users", "O:BAD:P(A;OICIIO;FA;;;BU)(A;;FA;;;BA)", std::nullopt},
        // CREATOR OWNER's entry, inherited as one for the user who made the file.
        {"the inherited creator's entry", "O:BAD:AI(A;ID;FA;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001"},
        {"read and execute for everyone", "O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)(A;;FRFX;;;BU)", std::nullopt},
        {"a deny entry grants nothing", "O:BAD:P(D;;FA;;;BU)(A;;FA;;;BA)", std::nullopt},
        {"a conditional entry", "O:BAD:P(XA;;FW;;;AU;(Member_of {SID(BA)}))", "Authenticated Users"},
        {"a conditional read entry", "O:BAD:P(XA;;FR;;;AU;(Member_of {SID(BA)}))(A;;FA;;;SY)", std::nullopt},
        {"owned by TrustedInstaller by its full id", "O:" TI "D:P(A;;FA;;;" TI ")", std::nullopt},
        {"owned by another user", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", "the owner S-1-5-21-1-2-3-1001"},
        // What Wine makes from Unix permissions: owned by the Wine user, with full control.
        {"Wine's descriptor", "O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)"
                              "(A;OICI;0x1200a9;;;WD)",
         "the owner S-1-5-21-0-0-0-1000"},
        {"no DACL", "O:BAD:NO_ACCESS_CONTROL", "Everyone (no DACL)"},
        {"an empty DACL", "O:BAD:P", std::nullopt},
        {"no owner", "D:P(A;;FA;;;SY)", "anyone (the permissions could not be read)"},
        {"no DACL part", "O:BA", "anyone (the permissions could not be read)"},
        {"an unknown right", "O:BAD:P(A;;QQ;;;BU)", "Users"},
        {"an unknown right of a trusted account", "O:BAD:P(A;;QQ;;;SY)", std::nullopt},
        {"a cut-off entry", "O:BAD:P(A;;FA;;;BU", "anyone (the permissions could not be read)"},
        {"an entry with too few fields", "O:BAD:P(A;;FA)", "anyone (the permissions could not be read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is an account's display name, or its SID when it has none.
        EXPECT_EQ(InstallFolderSecurity::otherWriter(c.sddl), c.other);
    }
}

TEST(InstallFolderSecurity, TheFirstEntryThatOthersMayChangeIsNamed) {
    using Entry = InstallFolderSecurity::Entry;
    // Entry fields are path, exists, SDDL and read error code.
    const Entry folder{"C:\\Tools\\Velmora", true, kFolderInProgramFiles, 0};
    const Entry program{"C:\\Tools\\Velmora\\velmora_credential_service.exe", true, kFolderInProgramFiles, 0};
    // A missing entry with empty SDDL is skipped, not treated as unreadable, as the first check
    // shows.
    const Entry noLibrary{"C:\\Tools\\Velmora\\VelmoraCredentialProvider.dll", false, "", 0};
    Entry library = noLibrary;
    library.exists = true;

    EXPECT_EQ(InstallFolderSecurity::problem({folder, program, noLibrary}), std::nullopt);
    library.sddl = std::string(kFolderInProgramFiles) + "(A;;FA;;;BU)";
    EXPECT_EQ(InstallFolderSecurity::problem({folder, program, library}),
              "C:\\Tools\\Velmora\\VelmoraCredentialProvider.dll may be changed by Users, not only by LocalSystem, "
              "Administrators and TrustedInstaller");
    // The folder is listed first, so its problem is the one reported even though the library also
    // fails.
    Entry openFolder = folder;
    openFolder.sddl = kFolderUnderDrive;
    EXPECT_EQ(InstallFolderSecurity::problem({openFolder, program, library}),
              "C:\\Tools\\Velmora may be changed by Authenticated Users, not only by LocalSystem, Administrators and "
              "TrustedInstaller");
    // An existing entry with empty SDDL and a nonzero error is reported with that error number.
    Entry unreadable = program;
    unreadable.sddl.clear();
    unreadable.error = 5;
    EXPECT_EQ(InstallFolderSecurity::problem({folder, unreadable, noLibrary}),
              "C:\\Tools\\Velmora\\velmora_credential_service.exe: its permissions could not be read (error 5)");
}

TEST(InstallFolderSecurity, StatusLine) {
    StatusFacts facts;
    // Keeps only the lines whose text starts with "install folder"; rfind with position 0 is a
    // prefix test.
    const auto folderLines = [&] {
        std::vector<StatusLine> found;
        for (const auto& line : evaluateStatus(facts)) {
            if (line.text.rfind("install folder", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    };
    // No installed program: nothing to judge.
    EXPECT_TRUE(folderLines().empty());

    // A folder that only the accepted accounts can change gives exactly one ok line.
    facts.installFolder.folder = "C:\\Program Files\\Velmora";
    facts.installFolder.entries = {{"C:\\Program Files\\Velmora", true, kFolderInProgramFiles, 0}};
    auto lines = folderLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ok);
    EXPECT_EQ(lines[0].text,
              "install folder C:\\Program Files\\Velmora may be changed only by LocalSystem, Administrators and "
              "TrustedInstaller");

    // A failing line is the prefix and folder, then the problem text, then the remedy constant.
    facts.installFolder.folder = "C:\\Velmora";
    facts.installFolder.entries = {{"C:\\Velmora", true, kFolderUnderDrive, 0}};
    lines = folderLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].ok);
    EXPECT_EQ(lines[0].text, std::string("install folder C:\\Velmora: C:\\Velmora may be changed by Authenticated "
                                         "Users, not only by LocalSystem, Administrators and TrustedInstaller: "
                                         "uninstall, then ") +
                                 InstallFolderSecurity::kRemedy);
}
