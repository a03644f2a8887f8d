#include "service/install/Installation.h"

#include <algorithm>
#include <string>

#include "service/install/InstallFolderProbe.h"
#include "service/install/PackageInstallation.h"
#include "service/install/ProgramFolder.h"
#include "shared/EventLog.h"
#include "shared/Log.h"

namespace {

constexpr const char* kProviderClassId = "{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}";
constexpr const char* kProviderName = "Velmora Credential Provider";
constexpr const char* kProviderFileName = "VelmoraCredentialProvider.dll";
constexpr const char* kCredentialProvidersPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";

// Built from the narrow module path as it stands: a round trip through std::filesystem would
// hand back UTF-8, and the registry's narrow functions read the ANSI code page.
std::string providerPath() {
    const std::string program = modulePath();
    const auto separator = program.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? std::string() : program.substr(0, separator);
    return folder + "\\" + kProviderFileName;
}

}  // namespace

std::vector<RegistryEntry> buildRegistryEntries() {
    return {
        {HKEY_LOCAL_MACHINE, kCredentialProvidersPath, kProviderClassId, {{"", kProviderName}}},
        {HKEY_CLASSES_ROOT, "CLSID", kProviderClassId, {{"", kProviderName}}},
        {HKEY_CLASSES_ROOT,
         std::string("CLSID\\") + kProviderClassId,
         "InprocServer32",
         {{"", providerPath()}, {"ThreadingModel", "Apartment"}}},
        // The event source, whose texts are the message table of this program; errors,
        // warnings and information.
        {HKEY_LOCAL_MACHINE, EventLog::kSourceKeyParent, EventLog::kEventSource, {{"EventMessageFile", modulePath()}},
         {{"TypesSupported", 7}}},
    };
}

bool registerInstallation(ServiceInterface& service, bool force) {
    // Windows Installer would go on listing, repairing and upgrading a package whose service and
    // entries now belong to this program.
    if (!force && PackageInstallation::present()) {
        Log::error("Refusing to install: this machine has Velmora NFC logon from its installation package. "
                   "Uninstall the package first (msiexec /x, or Apps & features), or give -register -force to "
                   "take the installation over");
        return false;
    }
    const std::string ownFolder = ProgramFolder::of("\"" + modulePath() + "\"");
    // Whoever may change this folder or its two files would run code as LocalSystem, in the
    // service and in LogonUI: nothing is written for such a folder.
    if (const auto problem = InstallFolderSecurity::problem(InstallFolderProbe::read(ownFolder, providerPath()))) {
        Log::error("Refusing to install from %s: %s: %s", ownFolder.c_str(), problem->c_str(),
                   InstallFolderSecurity::kRemedy);
        return false;
    }
    // An administrator who copied the program to a new folder learns that the old one is no
    // longer in use (and may be deleted), before anything changes.
    const std::string installedFolder = ProgramFolder::of(service.installedCommandLine());
    if (!installedFolder.empty() && !ProgramFolder::same(installedFolder, ownFolder)) {
        Log::info("Replacing the installation at %s", installedFolder.c_str());
    }
    for (const auto& entry : buildRegistryEntries()) {
        if (!entry.create()) {
            return false;
        }
    }
    return service.install();
}

bool unregisterInstallation(ServiceInterface& service) {
    auto entries = buildRegistryEntries();
    std::reverse(entries.begin(), entries.end());
    // The machine's own settings, the site's card key among them, leave with the product (as the
    // package's uninstall removes them); Group Policy's key belongs to the domain and stays.
    entries.push_back({HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora", "CredentialProvider", {}});
    bool removed = true;
    for (const auto& entry : entries) {
        removed = entry.remove() && removed;
    }
    return service.uninstall() && removed;
}
