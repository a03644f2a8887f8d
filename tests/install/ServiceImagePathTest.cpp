#include "service/install/ServiceImagePath.h"

#include <gtest/gtest.h>

TEST(ServiceImagePath, ProgramPartAndQuotingOfImagePaths) {
    struct Case {
        const char* imagePath;
        const char* program;
        bool quoted;
        std::optional<std::string> requoted;
    };
    const Case cases[] = {
        // What Wine's installer writes, and what our own installation writes.
        {R"(C:\Program Files\Velmora\velmora_credential_service.exe)",
         R"(C:\Program Files\Velmora\velmora_credential_service.exe)", false,
         R"("C:\Program Files\Velmora\velmora_credential_service.exe")"},
        {R"("C:\Program Files\Velmora\velmora_credential_service.exe")",
         R"(C:\Program Files\Velmora\velmora_credential_service.exe)", true, std::nullopt},
        // Arguments stay outside the quotes; the extension is matched in any case.
        {R"(C:\Program Files\Velmora\svc.EXE -k arg)", R"(C:\Program Files\Velmora\svc.EXE)", false,
         R"("C:\Program Files\Velmora\svc.EXE" -k arg)"},
        {R"("C:\a b\svc.exe" -k)", R"(C:\a b\svc.exe)", true, std::nullopt},
        // ".exe" inside a folder name does not end the program part.
        {R"(C:\Velmora.exeold\svc.exe)", R"(C:\Velmora.exeold\svc.exe)", false, R"("C:\Velmora.exeold\svc.exe")"},
        // Without a space nothing can be misread, yet the path is still quoted, as -register does.
        {R"(C:\Tools\svc.exe)", R"(C:\Tools\svc.exe)", false, R"("C:\Tools\svc.exe")"},
        // A lone quote is not a quoted path.
        {R"(")", R"(")", false, R"(""")"},
        // Nor is one whose closing quote is missing: the path is taken as it stands, quote and all.
        {R"("C:\Program Files\x.exe)", R"("C:\Program Files\x.exe)", false, R"(""C:\Program Files\x.exe")"},
        {"", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imagePath);
        EXPECT_EQ(ServiceImagePath::program(c.imagePath), c.program);
        EXPECT_EQ(ServiceImagePath::isQuoted(c.imagePath), c.quoted);
        EXPECT_EQ(ServiceImagePath::quoted(c.imagePath), c.requoted);
    }
}
