/*
 * Gathers the facts -status judges on Windows, each by read-only queries: the service control
 * manager's entry and state, the provider's registry keys, the install folder's security, the
 * pipes, the card key's type and size, the logs and the readers. gatherStatusFacts calls the
 * gatherers in an order where later ones use earlier results. The install folder and pipe need the
 * service's image path and process id. The readers need the log facts to learn which serial port
 * the running service uses.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "service/ServiceHandle.h"
#include "service/cards/CardKeyRegistry.h"
#include "service/install/InstallFolderProbe.h"
#include "service/install/ServiceImagePath.h"
#include "service/nfc/SmartCardContext.h"
#include "service/nfc/SmartCardReaders.h"
#include "service/readers/ControlFrames.h"
#include "service/readers/TsBirchDetection.h"
#include "service/status/StatusLogs.h"
#include "service/status/StatusProbe.h"
#include "service/status/StatusReport.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"
#include "shared/RegistryKey.h"
#include "shared/UniqueHandle.h"

namespace {

constexpr const char* kServiceName = "velmora_credential_service";
constexpr const char* kProvidersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\"
    "{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}";
constexpr const char* kClassKey = "CLSID\\{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}";
constexpr const char* kProviderFileName = "VelmoraCredentialProvider.dll";

const char* startTypeName(DWORD startType) {
    switch (startType) {
    case SERVICE_BOOT_START:
        return "boot";
    case SERVICE_SYSTEM_START:
        return "system";
    case SERVICE_AUTO_START:
        return "auto";
    case SERVICE_DEMAND_START:
        return "demand";
    case SERVICE_DISABLED:
        return "disabled";
    default:
        return "unknown";
    }
}

const char* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue pending";
    case SERVICE_PAUSE_PENDING:
        return "pause pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "in an unknown state";
    }
}

bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

ServiceFacts gatherService() {
    ServiceFacts facts;
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    facts.managerOpened = static_cast<bool>(manager);
    if (!manager) {
        return facts;
    }
    const ServiceHandle service(OpenServiceA(manager.get(), kServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    facts.installed = static_cast<bool>(service);
    if (!service) {
        return facts;
    }
    DWORD needed = 0;
    // The first call only reports the needed buffer size; if it reports 0, the config facts keep
    // their defaults.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (needed != 0 && QueryServiceConfigA(service.get(), config, needed, &needed)) {
        facts.automaticStart = config->dwStartType == SERVICE_AUTO_START;
        facts.startType = startTypeName(config->dwStartType);
        facts.account = config->lpServiceStartName ? config->lpServiceStartName : "";
        facts.imagePath = config->lpBinaryPathName ? config->lpBinaryPathName : "";
        // Checks the program part that ServiceImagePath::program takes from the configured command
        // line, not the whole line with its quotes.
        facts.programExists = isFile(ServiceImagePath::program(facts.imagePath));
    }
    SERVICE_STATUS_PROCESS status = {};
    // Stays so when the status query fails, and processId then stays 0, which later steps read as
    // not running.
    facts.state = "in an unknown state";
    if (QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                             sizeof(status), &needed)) {
        facts.state = stateName(status.dwCurrentState);
        facts.processId = status.dwProcessId;
    }
    return facts;
}

bool keyExists(HKEY root, const char* path) {
    RegistryKey key;
    // KEY_WOW64_64KEY reads the 64-bit registry view even from a 32-bit build.
    return RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
}

std::optional<std::string> stringValue(HKEY root, const std::string& path, const char* name) {
    RegistryKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size passed is one less than the zeroed buffer, so a value stored without a final NUL
    // still ends in one. A longer value makes the query fail, giving nothing. REG_EXPAND_SZ is
    // returned unexpanded.
    char value[MAX_PATH * 2] = {};
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return std::string(value);
}

ProviderFacts gatherProvider() {
    ProviderFacts facts;
    facts.listed = keyExists(HKEY_LOCAL_MACHINE, kProvidersKey);
    facts.classRegistered = keyExists(HKEY_CLASSES_ROOT, kClassKey);
    const std::string serverKey = std::string(kClassKey) + "\\InprocServer32";
    // A null name reads the key's default value.
    facts.libraryPath = stringValue(HKEY_CLASSES_ROOT, serverKey, nullptr);
    facts.libraryExists = facts.libraryPath && isFile(*facts.libraryPath);
    facts.threadingModel = stringValue(HKEY_CLASSES_ROOT, serverKey, "ThreadingModel").value_or("");
    const std::string program = executablePath();
    // The folder of this program with its trailing separator, plus the library's name. A path with
    // no separator gives npos + 1 = 0, so just the file name.
    facts.expectedLibraryPath = program.substr(0, program.find_last_of("\\/") + 1) + kProviderFileName;
    return facts;
}

// A pipe exists when a client could wait for it: an instance is free, or all are busy. Waiting
// connects nothing, so the service sees no client.
bool pipeExists(const char* name) {
    // Success, a timeout or busy all mean the name exists; any other error, such as not found,
    // means it does not.
    return WaitNamedPipeA(name, 1) || GetLastError() == ERROR_SEM_TIMEOUT || GetLastError() == ERROR_PIPE_BUSY;
}

// Asks only for the type and size of the card key's value, so the key itself never enters this
// process.
CardKeyFacts gatherCardKey() {
    CardKeyFacts facts;
    RegistryKey key;
    const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, MachineSettings::kLocalKeyPath, 0,
                                         KEY_QUERY_VALUE | READ_CONTROL | KEY_WOW64_64KEY, key.put());
    // An absent key is a checked answer: no key is set. Any other failure, such as access denied
    // for a non-administrator, leaves checked false.
    if (opened == ERROR_FILE_NOT_FOUND) {
        facts.checked = true;
        return facts;
    }
    if (opened != ERROR_SUCCESS) {
        return facts;
    }
    DWORD type = 0;
    DWORD size = 0;
    // Null data with a size pointer fills only the type and size.
    const LSTATUS queried = RegQueryValueExA(key.get(), "CardKey", nullptr, &type, nullptr, &size);
    // A missing CardKey value still counts as checked, with present false.
    if (queried != ERROR_SUCCESS && queried != ERROR_FILE_NOT_FOUND) {
        return facts;
    }
    facts.checked = true;
    facts.present = queried == ERROR_SUCCESS;
    facts.type = type;
    facts.size = size;
    // The descriptor is read through CardKeyRegistry, not through this handle.
    facts.security = CardKeyRegistry::security();
    return facts;
}

PipeFacts gatherPipe(const ServiceFacts& service) {
    PipeFacts facts;
    facts.exists = pipeExists(CommunicationChannel::kServicePipeName);
    // The log is searched only when the pipe exists and the service has a process that could have
    // logged about it.
    if (facts.exists && service.processId != 0) {
        facts.nameTakenByOther = pipeNameTakenByOther(Log::folder(), service.processId);
    }
    return facts;
}

bool serialPortPresent(int number) {
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    // Opened with no sharing only to see whether it opens; nothing is read from it.
    const UniqueHandle port(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // Held by the service, it is there all the same.
    return static_cast<bool>(port) || GetLastError() == ERROR_ACCESS_DENIED ||
           GetLastError() == ERROR_SHARING_VIOLATION;
}

UsbReaderFacts gatherUsbReaders() {
    UsbReaderFacts facts;
    SmartCardContext context;
    LONG result = context.establish();
    std::vector<std::wstring> names;
    // Readers are listed only after a context was established. `result` then holds the first
    // failure or the listing's answer, and names stay empty on failure.
    if (result == SCARD_S_SUCCESS) {
        result = listSmartCardReaders(context.get(), names);
    }
    facts.listed = result == SCARD_S_SUCCESS;
    facts.result = static_cast<unsigned long>(result);
    for (const std::wstring& name : names) {
        facts.names.push_back(readerNameUtf8(name));
    }
    return facts;
}

ReaderFacts gatherReaders(const std::optional<int>& serialPort) {
    ReaderFacts facts;
    // With no serial port in use, the port counts as not present and is not opened.
    facts.serialPortPresent = serialPort && serialPortPresent(*serialPort);
    // Either the display's PCI device or one of its services is enough.
    facts.displayHardware = isTsBirchHardware() || isTsBirchServiceInstalled();
    facts.controlPipePresent = pipeExists(kControlPipeName);
    facts.usb = gatherUsbReaders();
    return facts;
}

// The folder of the installed program, with the library the provider entry names (or the one
// that belongs beside the program).
InstallFolderFacts gatherInstallFolder(const ServiceFacts& service, const ProviderFacts& provider) {
    InstallFolderFacts facts;
    const std::string program = ServiceImagePath::program(service.imagePath);
    const auto separator = program.find_last_of("\\/");
    // No installed service, or an image path with no folder, leaves the folder empty, and the
    // report then skips it.
    if (!service.installed || separator == std::string::npos) {
        return facts;
    }
    facts.folder = program.substr(0, separator);
    facts.entries = InstallFolderProbe::read(facts.folder,
                                             provider.libraryPath.value_or(facts.folder + "\\" + kProviderFileName));
    return facts;
}

}  // namespace

StatusFacts gatherStatusFacts() {
    StatusFacts facts;
    facts.settings = MachineSettings::readMachine();
    facts.service = gatherService();
    facts.provider = gatherProvider();
    facts.installFolder = gatherInstallFolder(facts.service, facts.provider);
    facts.pipe = gatherPipe(facts.service);
    facts.cardKey = gatherCardKey();
    // Logs come before readers because serialPortInUse reads the running process's logged port
    // from facts.logs. The readers then probe the port the service uses, not only the configured
    // one.
    facts.logs = gatherLogFacts(Log::folder(), facts.service.processId);
    facts.readers = gatherReaders(serialPortInUse(facts));
    return facts;
}
