/*
 * Checks two path helpers of the installation code against tables of cases: ProgramFolder::of
 * takes the folder out of a service command line, and ProgramFolder::same decides whether two
 * folder texts name one folder. Each row is checked on its own, and the streamed text names the
 * failing row.
 */
#include "service/install/ProgramFolder.h"

#include <gtest/gtest.h>

// The folder is what comes before the last separator of the program part: quotes and any arguments
// are dropped, both slash kinds count, and a bare file name or an empty line gives an empty
// folder.
TEST(ProgramFolder, FolderOfAServiceCommandLine) {
    const struct {
        const char* commandLine;
        const char* folder;
    } cases[] = {
        {R"("C:\Program Files\Velmora\velmora_credential_service.exe")", R"(C:\Program Files\Velmora)"},
        {R"("C:\Program Files\Velmora\velmora_credential_service.exe" -service)", R"(C:\Program Files\Velmora)"},
        // Unquoted, as some installers write it: up to ".exe", whatever its letter case.
        {R"(C:\Program Files\Velmora\velmora_credential_service.exe)", R"(C:\Program Files\Velmora)"},
        {R"(C:\Program Files\Velmora\VELMORA_CREDENTIAL_SERVICE.EXE -x)", R"(C:\Program Files\Velmora)"},
        {"C:/Tools/service.exe", "C:/Tools"},
        {"\"C:\\Program Files\\Velmor\xE4\\velmora_credential_service.exe\"", "C:\\Program Files\\Velmor\xE4"},
        {"service.exe", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramFolder::of(c.commandLine), c.folder) << c.commandLine;
    }
}

// Letter case, slash direction and a trailing separator are ignored, while another drive, a longer
// or different last name, or an empty text makes the folders differ.
TEST(ProgramFolder, SameFolderAsWindowsSeesIt) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {R"(C:\Program Files\Velmora)", R"(C:\Program Files\Velmora)", true},
        {R"(C:\Program Files\Velmora)", R"(c:\program files\VELMORA)", true},
        {R"(C:\Program Files\Velmora)", R"(C:/Program Files/Velmora/)", true},
        {R"(C:\Program Files\Velmora)", R"(C:\Program Files\Velmora2)", false},
        {R"(C:\Program Files\Velmora)", R"(D:\Program Files\Velmora)", false},
        {R"(C:\Program Files\Velmora)", "C:\\Program Files\\Velmor\xE4", false},
        {R"(C:\Program Files\Velmora)", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramFolder::same(c.a, c.b), c.same) << c.a << " | " << c.b;
    }
}
