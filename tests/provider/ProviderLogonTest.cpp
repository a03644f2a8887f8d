// The provider library in a stand-in LogonUI, fed by a host of the real service pipe in another
// process: what a card tap looks like from the logon screen. These tests use the real pipe name.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/readers/ChildProcess.h"
#include "tests/support/TextCount.h"

namespace {

using namespace std::chrono_literals;

// Wine starts a program in a few seconds; a pipe client retries about once a second.
constexpr auto kStartLimit = 30s;
constexpr auto kStepLimit = 15s;

std::filesystem::path binaryFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

std::string programCommand(const char* program, const std::string& arguments = "") {
    const auto path = binaryFolder() / program;
    return "\"" + path.string() + "\" " + arguments;
}

// The output after the last occurrence of `marker` (empty if it has none).
std::string after(const std::string& output, const std::string& marker) {
    const auto at = output.rfind(marker);
    return at == std::string::npos ? std::string() : output.substr(at + marker.size());
}

// Waits until the output after the last `marker` contains `text`.
bool waitForAfter(ChildProcess& process, const std::string& marker, const std::string& text,
                  std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (after(process.output(), marker).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

// The stand-in draws a bitmap, and under Wine the first program that does so starts the desktop
// process, which then keeps that program's output pipe open: the test would wait forever for the
// output to end. So this process starts the desktop first.
void startDesktop() {
    ReleaseDC(nullptr, GetDC(nullptr));
}

bool serializedWithWinesAnswerOrWindows(const std::string& output) {
    // Wine has no "Negotiate" package, so the lookup fails after the logon is packed.
    return output.find("GetSerialization hr=0x00000000 response=2") != std::string::npos ||
           output.find("GetSerialization hr=0xd0000001 response=0") != std::string::npos;
}

TEST(ProviderLogon, ACardFromTheServiceLogsOnAtTheLogonScreenUntilItExpires) {
    startDesktop();
    ChildProcess logonUi(programCommand("logonui_standin.exe", "--seconds 120"));
    ASSERT_TRUE(logonUi.started());
    ASSERT_TRUE(logonUi.waitForOutput("tile 0 info=\"Not available\"", kStartLimit)) << logonUi.output();
    EXPECT_NE(logonUi.output().find("tile 0 title=\"Velmora NFC\""), std::string::npos);
    EXPECT_NE(logonUi.output().find("tile 0 logo bitmap 400x401"), std::string::npos);
    EXPECT_NE(logonUi.output().find("GetCredentialCount count=1 default=none autologon=0"), std::string::npos);

    {
        ChildProcess service(programCommand("provider_test_pipe_host.exe"));
        ASSERT_TRUE(service.waitForOutput("connected", kStartLimit)) << service.output();
        ASSERT_TRUE(logonUi.waitForOutput("[I] Service connected", kStepLimit)) << logonUi.output();
        ASSERT_TRUE(waitForAfter(logonUi, "[I] Service connected", "tile 0 info=\"Tap your card\"",
                                 kStepLimit))
            << logonUi.output();

        service.writeLine("send CORP/alice Secret-1");
        ASSERT_TRUE(logonUi.waitForOutput("logon type=", kStepLimit)) << logonUi.output();
        const std::string tap = after(logonUi.output(), "[I] Received credentials: CORP/alice");
        EXPECT_NE(tap.find("CredentialsChanged calls="), std::string::npos) << tap;
        EXPECT_NE(tap.find("GetCredentialCount count=1 default=0 autologon=1"), std::string::npos) << tap;
        EXPECT_NE(tap.find("[I] Automatically logging into provider 0"), std::string::npos) << tap;
        EXPECT_NE(tap.find("SetSelected autologon=1"), std::string::npos) << tap;
        EXPECT_TRUE(serializedWithWinesAnswerOrWindows(tap)) << tap;
        EXPECT_NE(tap.find("size=98"), std::string::npos) << "64 + CORP + alice + an 8-character password";
        EXPECT_NE(tap.find("logon type=2 domain=\"CORP\" user=\"alice\" password_length=8"), std::string::npos) << tap;

        // A card eight seconds old on arrival still logs on, and is gone two seconds later.
        service.writeLine("send bob pw 8");
        ASSERT_TRUE(logonUi.waitForOutput("logon type=2 domain=\".\" user=\"bob\" password_length=2", kStepLimit))
            << logonUi.output();
        ASSERT_TRUE(logonUi.waitForOutput("[I] Credentials expired", 5s)) << logonUi.output();
        EXPECT_EQ(service.output().find("Secret-1"), std::string::npos);
    }

    // The host is gone: the tile says so, and holds nothing to log on with.
    ASSERT_TRUE(logonUi.waitForOutput("[I] Service disconnected", kStepLimit)) << logonUi.output();
    ASSERT_TRUE(waitForAfter(logonUi, "[I] Service disconnected", "tile 0 info=\"Not available\"", kStepLimit))
        << logonUi.output();
    EXPECT_NE(after(logonUi.output(), "[I] Service disconnected")
                  .find("GetCredentialCount count=1 default=none autologon=0"),
              std::string::npos)
        << logonUi.output();
    EXPECT_EQ(logonUi.output().find("Secret-1"), std::string::npos) << "no password in any output";
}

TEST(ProviderLogon, ACardAtTheLockScreenUnlocksTheWorkstation) {
    startDesktop();
    ChildProcess service(programCommand("provider_test_pipe_host.exe"));
    ASSERT_TRUE(service.waitForOutput("hosting", kStartLimit)) << service.output();
    ChildProcess logonUi(programCommand("logonui_standin.exe", "--scenario unlock --serializations 1 --seconds 120"));
    ASSERT_TRUE(logonUi.waitForOutput("SetUsageScenario scenario=unlock hr=0x00000000", kStartLimit))
        << logonUi.output();
    ASSERT_TRUE(service.waitForOutput("connected", kStartLimit)) << service.output();
    ASSERT_TRUE(logonUi.waitForOutput("tile 0 info=\"Tap your card\"", kStepLimit)) << logonUi.output();

    service.writeLine("send alice Secret-2");
    ASSERT_TRUE(logonUi.waitForExit(kStepLimit)) << logonUi.output();
    // Its last line may still be on its way through the pipe.
    ASSERT_TRUE(logonUi.waitForOutput("UnAdvise hr=", kStepLimit)) << logonUi.output();
    const std::string output = logonUi.output();
    EXPECT_NE(output.find("logon type=7 domain=\".\" user=\"alice\" password_length=8"), std::string::npos) << output;
    EXPECT_TRUE(serializedWithWinesAnswerOrWindows(output)) << output;
    EXPECT_NE(output.find("UnAdvise hr=0x00000000"), std::string::npos) << output;
    EXPECT_EQ(output.find("Secret-2"), std::string::npos);
}

// While the service is not running any local user may host its pipe, with no access control. The
// provider opens it, sees that the service does not serve it, and leaves: no connection, no record,
// the tile stays "Not available". The service, once it runs, is taken at once.
TEST(ProviderLogon, AHostThatIsNotTheServiceReachesNoTileAndTheServiceIsTakenOnceItRuns) {
    startDesktop();
    ChildProcess logonUi(programCommand("logonui_standin.exe", "--seconds 120"));
    ASSERT_TRUE(logonUi.waitForOutput("tile 0 info=\"Not available\"", kStartLimit)) << logonUi.output();
    {
        ChildProcess impostor(programCommand("provider_test_pipe_host.exe", "--impostor"));
        ASSERT_TRUE(impostor.waitForOutput("hosting", kStartLimit)) << impostor.output();
        ASSERT_TRUE(impostor.waitForOutput("connected", kStartLimit)) << "the provider never opened the pipe";
        // Records sent while the provider's attempts come and go must find no reader.
        for (int record = 0; record < 20; ++record) {
            impostor.writeLine("send CORP/mallory Forged-1");
            Sleep(50);
        }
        ASSERT_TRUE(impostor.waitForOutput("sent CORP/mallory", kStepLimit, 20)) << impostor.output();
        Sleep(500);
        const std::string output = logonUi.output();
        EXPECT_EQ(output.find("Service connected"), std::string::npos) << output;
        EXPECT_EQ(output.find("mallory"), std::string::npos) << output;
        EXPECT_EQ(output.find("Tap your card"), std::string::npos) << output;
        EXPECT_NE(output.find("[E] Refused the server of pipe \\\\.\\pipe\\VelmoraCredentialService: process "),
                  std::string::npos)
            << output;
        // "disconnected" holds "connected" too: at least three attempts, each seen to end.
        EXPECT_GE(countOf(impostor.output(), "disconnected"), 3u) << "the provider did not keep trying";
    }

    ChildProcess service(programCommand("provider_test_pipe_host.exe"));
    ASSERT_TRUE(service.waitForOutput("hosting", kStartLimit)) << service.output();
    const auto hosting = std::chrono::steady_clock::now();
    ASSERT_TRUE(logonUi.waitForOutput("[I] Service connected", kStepLimit)) << logonUi.output();
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hosting);
    std::printf("the provider connected %lld ms after the service hosted its pipe\n",
                static_cast<long long>(delay.count()));
    EXPECT_LE(delay, 3s) << "the service was not taken at once";
    ASSERT_TRUE(waitForAfter(logonUi, "[I] Service connected", "tile 0 info=\"Tap your card\"",
                             kStepLimit))
        << logonUi.output();
    service.writeLine("send CORP/alice Secret-4");
    ASSERT_TRUE(logonUi.waitForOutput("logon type=2 domain=\"CORP\" user=\"alice\" password_length=8", kStepLimit))
        << logonUi.output();
    EXPECT_EQ(logonUi.output().find("Secret-4"), std::string::npos) << "no password in any output";
}

// Admins write DOMAIN\\user out of habit and user@domain on cloud-joined machines.
TEST(ProviderLogon, EveryUserNameFormReachesTheLogonAsWindowsWantsIt) {
    startDesktop();
    ChildProcess service(programCommand("provider_test_pipe_host.exe"));
    ASSERT_TRUE(service.waitForOutput("hosting", kStartLimit)) << service.output();
    ChildProcess logonUi(programCommand("logonui_standin.exe", "--seconds 120"));
    ASSERT_TRUE(service.waitForOutput("connected", kStartLimit)) << service.output();
    ASSERT_TRUE(logonUi.waitForOutput("tile 0 info=\"Tap your card\"", kStartLimit)) << logonUi.output();

    const struct {
        const char* user;
        const char* logon;
    } cases[] = {
        {"CORP\\alice", "logon type=2 domain=\"CORP\" user=\"alice\" password_length=8"},
        {"alice@corp.example", "logon type=2 domain=\"\" user=\"alice@corp.example\" password_length=8"},
        {"CORP/bob", "logon type=2 domain=\"CORP\" user=\"bob\" password_length=8"},
        {"carol", "logon type=2 domain=\".\" user=\"carol\" password_length=8"},
    };
    for (const auto& card : cases) {
        const std::string marker = std::string("[I] Received credentials: ") + card.user;
        service.writeLine(std::string("send ") + card.user + " Secret-3");
        ASSERT_TRUE(waitForAfter(logonUi, marker, card.logon, kStepLimit)) << card.user << "\n" << logonUi.output();
    }
    EXPECT_EQ(logonUi.output().find("Secret-3"), std::string::npos) << "no password in any output";
}

// The tile's texts as the stand-in prints them, in the language of this run: the stand-in inherits
// LC_ALL, from which Wine takes the user's UI language (the test list runs this test once per
// language).
struct TileTexts {
    const char* language;
    const char* notAvailable;
    const char* hint;
    const char* noReader;
    const char* refusals[4];  // by reason code 1 to 4
    const char* wrongPassword;
};

const TileTexts kTileTexts[] = {
    {"en", "Not available", "Tap your card", "The card reader is not connected",
     {"This card is not for this site", "Cards of this kind are turned off here: ask IT for a new card",
      "This card could not be read: tap it again", "No card key is set on this PC: ask IT"},
     "Could not log on CORP\\alice: the password on the card is out of date"},
    {"nl", "Niet beschikbaar", "Houd uw kaart tegen de lezer", "De kaartlezer is niet aangesloten",
     {"Deze kaart is niet voor deze locatie", "Dit soort kaarten is hier uitgeschakeld: vraag IT om een nieuwe kaart",
      "Deze kaart kon niet worden gelezen: probeer het opnieuw",
      "Er is geen kaartsleutel ingesteld op deze pc: vraag IT"},
     "Kan CORP\\alice niet aanmelden: het wachtwoord op de kaart is verouderd"},
    {"de", "Nicht verfügbar", "Halten Sie Ihre Karte an den Leser", "Der Kartenleser ist nicht angeschlossen",
     {"Diese Karte gilt nicht für diesen Standort",
      "Karten dieser Art sind hier abgeschaltet: neue Karte bei der IT holen",
      "Diese Karte war nicht lesbar: bitte erneut anhalten",
      "Auf diesem PC ist kein Kartenschlüssel gesetzt: IT fragen"},
     "Keine Anmeldung als CORP\\alice: das Kennwort auf der Karte ist veraltet"},
    {"fr", "Non disponible", "Présentez votre carte", "Le lecteur de cartes n'est pas connecté",
     {"Cette carte n'est pas valable sur ce site",
      "Ce type de carte est désactivé ici : demandez-en une autre au support",
      "Cette carte n'a pas pu être lue : présentez-la à nouveau",
      "Aucune clé de carte n'est définie sur ce PC : contactez le support"},
     "Impossible de connecter CORP\\alice : le mot de passe de la carte est périmé"},
};

const TileTexts& textsOfThisRun() {
    char locale[64] = {};
    GetEnvironmentVariableA("LC_ALL", locale, sizeof(locale));
    for (const TileTexts& texts : kTileTexts) {
        if (std::strncmp(locale, texts.language, 2) == 0) {
            return texts;
        }
    }
    return kTileTexts[0];
}

std::string infoLine(const std::string& text) {
    return "SetFieldString field=2 label=info text=\"" + text + "\"";
}

// Every failure a logon through the tile can meet that the provider names, with its words.
const struct {
    const char* status;
    const char* line;
} kFailedLogons[] = {
    {"0xC000006D", "Could not log on CORP\\alice: the password on the card is out of date"},
    {"0xC000006A", "Could not log on CORP\\alice: the password on the card is out of date"},
    {"0xC0000064", "Could not log on CORP\\alice: the account does not exist"},
    {"0xC0000234", "Could not log on CORP\\alice: the account is locked"},
    {"0xC0000072", "Could not log on CORP\\alice: the account is disabled"},
    {"0xC0000193", "Could not log on CORP\\alice: the account has expired"},
    {"0xC0000071", "Could not log on CORP\\alice: the password has expired"},
    {"0xC0000224", "Could not log on CORP\\alice: the password must be changed first"},
    {"0xC000006E", "Could not log on CORP\\alice: the account is restricted"},
    {"0xC000006F", "Could not log on CORP\\alice: not allowed at this time"},
    {"0xC0000070", "Could not log on CORP\\alice: not allowed on this PC"},
    {"0xC000015B", "Could not log on CORP\\alice: not allowed on this PC"},
};

// What the person at the display sees when a tap does nothing: the reader's state, why a card was
// refused (for eight seconds from the tap), and why Windows refused the logon.
TEST(ProviderTileTexts, TheTileSaysWhyATapDidNothing) {
    const TileTexts& texts = textsOfThisRun();
    const bool english = std::strcmp(texts.language, "en") == 0;
    std::string results;
    if (english) {
        for (const auto& failure : kFailedLogons) {
            results += (results.empty() ? "" : ",") + std::string(failure.status);
        }
    } else {
        results = "0xC000006A";
    }
    startDesktop();
    ChildProcess logonUi(programCommand("logonui_standin.exe", "--seconds 200 --logon-results " + results));
    ASSERT_TRUE(logonUi.waitForOutput("tile 0 info=\"" + std::string(texts.notAvailable) + "\"", kStartLimit))
        << logonUi.output();
    ChildProcess service(programCommand("provider_test_pipe_host.exe"));
    ASSERT_TRUE(service.waitForOutput("connected", kStartLimit)) << service.output();
    ASSERT_TRUE(logonUi.waitForOutput(infoLine(texts.hint), kStepLimit)) << logonUi.output();

    // The reader goes away and comes back.
    service.writeLine("readers 0");
    ASSERT_TRUE(logonUi.waitForOutput(infoLine(texts.noReader), kStepLimit)) << logonUi.output();
    service.writeLine("readers 1");
    ASSERT_TRUE(logonUi.waitForOutput(infoLine(texts.hint), kStepLimit, 2)) << logonUi.output();

    // A refusal that took eight seconds to arrive is not shown.
    service.writeLine("refuse 1 9");
    ASSERT_TRUE(logonUi.waitForOutput("[I] The refusal is older than 8 seconds: not shown", kStepLimit))
        << logonUi.output();
    Sleep(300);
    EXPECT_EQ(logonUi.output().find(infoLine(texts.refusals[0])), std::string::npos) << logonUi.output();

    for (int reason = 1; reason <= 4; ++reason) {
        service.writeLine("refuse " + std::to_string(reason));
        ASSERT_TRUE(logonUi.waitForOutput(infoLine(texts.refusals[reason - 1]), kStepLimit))
            << reason << "\n" << logonUi.output();
    }
    // Eight seconds after the last tap, the worker brings the hint back.
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForAfter(logonUi, infoLine(texts.refusals[3]), infoLine(texts.hint), kStepLimit))
        << logonUi.output();
    const auto took = std::chrono::steady_clock::now() - shown;
    std::printf("the hint came back %lld ms after the refusal was shown\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_GE(took, 7s);
    EXPECT_LE(took, 10s);

    // A logon that Windows refuses: the tile says why, and does not try the card again.
    if (english) {
        std::map<std::string, std::size_t> seen;
        for (const auto& failure : kFailedLogons) {
            service.writeLine("send CORP/alice Secret-5");
            ASSERT_TRUE(logonUi.waitForOutput(infoLine(failure.line), kStepLimit, ++seen[failure.line]))
                << failure.status << "\n" << logonUi.output();
            ASSERT_TRUE(logonUi.waitForOutput(std::string("ReportResult status=") + failure.status, kStepLimit));
        }
        EXPECT_EQ(countOf(logonUi.output(), "GetSerialization hr="), std::size(kFailedLogons))
            << "one try per card";
    } else {
        service.writeLine("send CORP/alice Secret-5");
        ASSERT_TRUE(logonUi.waitForOutput(infoLine(texts.wrongPassword), kStepLimit)) << logonUi.output();
    }
    EXPECT_EQ(logonUi.output().find("Secret-5"), std::string::npos) << "no password in any output";
}

// The export directory of a loaded module: its module name and the names it exports.
struct Exports {
    std::string moduleName;
    std::vector<std::string> names;
};

Exports exportsOf(HMODULE module) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    Exports exports;
    if (entry.VirtualAddress == 0) {
        return exports;
    }
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    exports.moduleName = reinterpret_cast<const char*>(base + directory->Name);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD index = 0; index < directory->NumberOfNames; ++index) {
        exports.names.emplace_back(reinterpret_cast<const char*>(base + names[index]));
    }
    EXPECT_EQ(directory->NumberOfFunctions, directory->NumberOfNames) << "no exports by ordinal only";
    return exports;
}

TEST(ProviderLibrary, ExportsTwoEntryPointsAndStaysLoadedOnceAttached) {
    const auto path = binaryFolder() / "VelmoraCredentialProvider.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();

    const Exports exports = exportsOf(module);
    EXPECT_EQ(exports.moduleName, "Provider.dll");
    EXPECT_EQ(exports.names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));

    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK);

    // COM would free it now; its threads keep running, so it must stay.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
}

}  // namespace
