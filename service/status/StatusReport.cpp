/*
 * Turns the gathered StatusFacts into ordered verdict lines and prints them. evaluateStatus runs
 * the checks in a fixed order, each appending ok, warn or fail lines to one Lines collector.
 * printStatus prefixes each line and returns 0 only when no line failed. serialPortInUse lets the
 * reader checks judge the port the running service took at its start, which may differ from the
 * configured one. The judging reads only the facts, never the machine, so the same facts always
 * give the same lines.
 */
#include "service/status/StatusReport.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "service/cards/CardKeyAccess.h"
#include "service/install/ServiceImagePath.h"

namespace {

constexpr const char* kServiceName = "velmora_credential_service";
constexpr const char* kClassId = "{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}";
constexpr const char* kServicePipe = "\\\\.\\pipe\\VelmoraCredentialService";
// Appended to most failure texts as the general remedy.
constexpr const char* kReinstall =
    "reinstall the package (msiexec /i VelmoraNfcLogon-<version>.msi) or run velmora_credential_service.exe "
    "-register as administrator";

// Lengths must match under the four-iterator std::equal, so a path that is a prefix of the other
// is not equal. Bytes pass through unsigned char before tolower.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// Collects lines in the order the checks run. A warning is stored as ok with its warning flag, so
// it never changes the exit code.
class Lines {
public:
    void ok(std::string text) { lines_.push_back({true, std::move(text)}); }
    void fail(std::string text) { lines_.push_back({false, std::move(text)}); }
    void warn(std::string text) { lines_.push_back({true, std::move(text), true}); }
    // Moves the lines out, leaving the collector empty.
    std::vector<StatusLine> take() { return std::move(lines_); }

private:
    std::vector<StatusLine> lines_;
};

void checkService(const ServiceFacts& service, Lines& lines) {
    const std::string name = kServiceName;
    // Without the manager or the service entry nothing else about the service is known, so each
    // case stops after one fail line.
    if (!service.managerOpened) {
        lines.fail("service " + name + ": the service control manager could not be opened");
        return;
    }
    if (!service.installed) {
        lines.fail("service " + name + " is not installed: " + kReinstall);
        return;
    }
    lines.ok("service " + name + " is installed");
    if (service.automaticStart) {
        lines.ok("service starts automatically");
    } else {
        lines.fail("service starts \"" + service.startType + "\", not automatically: run sc config " + name +
                   " start= auto, or " + kReinstall);
    }
    if (service.account == "LocalSystem") {
        lines.ok("service runs as LocalSystem");
    } else {
        lines.fail("service runs as \"" + service.account +
                   "\", not LocalSystem: it may not read the card readers or serve the logon screen; " + kReinstall);
    }
    // An unquoted path is reported first and hides a missing program; only a quoted path has its
    // program's presence checked.
    if (!ServiceImagePath::isQuoted(service.imagePath)) {
        lines.fail("service path is not quoted: " + service.imagePath +
                   ": Windows may start another program from a folder on the way; start the service once (it "
                   "quotes its own path) or " + kReinstall);
    } else if (!service.programExists) {
        lines.fail("service program " + ServiceImagePath::program(service.imagePath) + " does not exist: " +
                   kReinstall);
    } else {
        lines.ok("service path is quoted and the program exists: " + service.imagePath);
    }
    // Only "running" passes; "start pending" and the other states fail, printed by the name the
    // probe gave.
    if (service.state == "running") {
        lines.ok("service is running (process " + std::to_string(service.processId) + ")");
    } else {
        lines.fail("service " + name + " is " + service.state + ", not running: start it (sc start " + name +
                   ") and read the newest service log below");
    }
}

// Whoever may change the installed program or library runs code as LocalSystem.
void checkInstallFolder(const InstallFolderFacts& installFolder, Lines& lines) {
    // An empty folder means no installed program was known, and no line is printed.
    if (installFolder.folder.empty()) {
        return;
    }
    // InstallFolderSecurity::problem gives a reason text when the entries break its rules, and
    // nothing when they pass.
    if (const auto problem = InstallFolderSecurity::problem(installFolder.entries)) {
        lines.fail("install folder " + installFolder.folder + ": " + *problem + ": uninstall, then " +
                   InstallFolderSecurity::kRemedy);
    } else {
        lines.ok("install folder " + installFolder.folder +
                 " may be changed only by LocalSystem, Administrators and TrustedInstaller");
    }
}

void checkProvider(const ProviderFacts& provider, Lines& lines) {
    const std::string classId = kClassId;
    // Not being listed is reported but does not stop the class checks. An unregistered class does
    // stop them, since its library and threading model are named under it.
    if (provider.listed) {
        lines.ok("provider " + classId + " is listed under Credential Providers");
    } else {
        lines.fail("provider " + classId +
                   " is not listed under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\"
                   "Credential Providers: the logon screen does not load it; " + kReinstall);
    }
    if (!provider.classRegistered) {
        lines.fail("provider class " + classId + " is not registered under HKCR\\CLSID: " + kReinstall);
        return;
    }
    lines.ok("provider class " + classId + " is registered");
    if (!provider.libraryPath) {
        lines.fail("provider library is not named under HKCR\\CLSID\\" + classId + "\\InprocServer32: " + kReinstall);
    } else if (!provider.libraryExists) {
        lines.fail("provider library " + *provider.libraryPath + " does not exist: " + kReinstall);
    } else if (equalIgnoringCase(*provider.libraryPath, provider.expectedLibraryPath)) {
        lines.ok("provider library " + *provider.libraryPath + " exists, beside this program");
    } else {
        lines.ok("provider library " + *provider.libraryPath +
                 " exists; it is another one than the library beside this program (" +
                 provider.expectedLibraryPath + ")");
    }
    // Compared exactly, case included, so an empty model from a missing value fails.
    if (provider.threadingModel == "Apartment") {
        lines.ok("provider threading model is Apartment");
    } else {
        lines.fail("provider threading model is \"" + provider.threadingModel +
                   "\", not Apartment: the logon screen may not load it; " + kReinstall);
    }
}

void checkPipe(const PipeFacts& pipe, const ServiceFacts& service, Lines& lines) {
    const std::string name = kServicePipe;
    if (!pipe.exists) {
        lines.fail("service pipe " + name +
                   " does not exist: the service is not running or could not open it; read the newest service log");
        return;
    }
    lines.ok("service pipe " + name + " exists");
    // A pipe with no running service process cannot be the service's own.
    if (service.state != "running" || service.processId == 0) {
        lines.fail("service pipe exists while the service is not running: another program holds the pipe's name; "
                   "end it and start the service");
    } else if (!pipe.nameTakenByOther) {
        lines.ok("service pipe's server not checked: no service log tells of process " +
                 std::to_string(service.processId) + "'s start");
    } else if (*pipe.nameTakenByOther) {
        lines.fail("service pipe is held by another program: the service (process " +
                   std::to_string(service.processId) +
                   ") logged that the name already exists; end that program and restart the service");
    } else {
        lines.ok("service pipe is served by the service (process " + std::to_string(service.processId) + ")");
    }
}

// A setting the service reads only at its start may differ from what its running process uses.
template <typename T>
void showSetting(const char* name, const MachineSettings::Setting<T>& setting, const std::string& shown,
                 const char* valid, const std::optional<std::string>& inUse, unsigned long serviceProcess,
                 Lines& lines) {
    // For example, SerialPort shown as COM3 while the running process logged COM1 adds "uses COM1:
    // takes effect when the service restarts". With no running process, or nothing logged, no such
    // part is added.
    const std::string source = MachineSettings::sourceName(setting.source);
    std::string pending;
    if (serviceProcess != 0 && inUse && *inUse != shown) {
        pending = "; the running service (process " + std::to_string(serviceProcess) + ") uses " + *inUse +
                  ": takes effect when the service restarts";
    }
    // An invalid setting fails but still names the value in use and what would be valid.
    if (setting.invalid) {
        lines.fail(std::string("setting ") + name + " from " + source + " is not valid, so " + shown +
                   " is used: set " + valid + pending);
    } else {
        lines.ok(std::string("setting ") + name + ": " + shown + " (" + source + ")" + pending);
    }
}

void showSettings(const MachineSettings::Settings& settings, const StartedSettings& started,
                  unsigned long serviceProcess, Lines& lines) {
    showSetting(MachineSettings::kSerialPort, settings.serialPort,
                MachineSettings::describeSerialPort(settings.serialPort.value), "COM1 to COM256 or none",
                started.serialPort, serviceProcess, lines);
    // AcceptLegacyCards has no logged value, so it never shows a pending change.
    showSetting(MachineSettings::kAcceptLegacyCards, settings.acceptLegacyCards,
                settings.acceptLegacyCards.value ? "on" : "off", "a DWORD of 0 or 1", std::nullopt, serviceProcess,
                lines);
    showSetting(MachineSettings::kEventLogLevel, settings.eventLogLevel,
                MachineSettings::describeEventLogLevel(settings.eventLogLevel.value), "a DWORD of 0 or 1",
                started.eventLogLevel, serviceProcess, lines);
    showSetting(MachineSettings::kNfcReaders, settings.nfcReaders,
                MachineSettings::describeNfcReaders(settings.nfcReaders.value), "all, none or a part of readers' names",
                started.nfcReaders, serviceProcess, lines);
}

// The numbers are the registry's own type values; any other number is printed as it is.
std::string registryTypeName(unsigned long type) {
    switch (type) {
    case 0:
        return "REG_NONE";
    case 1:
        return "REG_SZ";
    case 2:
        return "REG_EXPAND_SZ";
    case 3:
        return "REG_BINARY";
    case 4:
        return "REG_DWORD";
    case 7:
        return "REG_MULTI_SZ";
    case 11:
        return "REG_QWORD";
    default:
        return "registry type " + std::to_string(type);
    }
}

// A key the service cannot use, or one that others may have read, fails with what to do; the
// service refuses the first and protects the second at the next card, but neither is set right
// by that alone.
void checkCards(const CardKeyFacts& cardKey, bool acceptLegacyCards, Lines& lines) {
    // A usable key is 32 bytes of registry type 3.
    constexpr unsigned long kBinary = 3;
    constexpr unsigned long kKeyBytes = 32;
    // An unchecked key is ok, not fail, so a non-elevated -status can still exit 0.
    if (!cardKey.checked) {
        lines.ok("card key not checked: only administrators may read it; run -status elevated");
        return;
    }
    // For example, 16 bytes of REG_BINARY fail here, and the access check below does not run.
    if (cardKey.present && (cardKey.type != kBinary || cardKey.size != kKeyBytes)) {
        lines.fail("card key in the registry is " + std::to_string(cardKey.size) + " bytes of " +
                   registryTypeName(cardKey.type) +
                   ", not 32 bytes of REG_BINARY: the service refuses it and reads no site-keyed (V2) card; set the "
                   "key again with -setkey, or remove it with -removekey");
        return;
    }
    if (cardKey.present) {
        // CardKeyAccess::judge reads the SDDL; exposure names who else may read the key.
        const CardKeyAccess::Verdict access = CardKeyAccess::judge(cardKey.security);
        if (access.keptToAdministrators) {
            lines.ok("card key is set: site-keyed (V2) cards are read");
        } else {
            lines.fail("card key is set, but others than LocalSystem and Administrators may read it (" +
                       access.exposure +
                       "): the key may be known; make a new key with -newkey, set it on every machine with -setkey "
                       "(which protects it) and rewrite the cards");
        }
    } else if (acceptLegacyCards) {
        lines.ok("no card key is set: site-keyed (V2) cards are refused");
    } else {
        lines.fail("no card key is set and legacy cards are off, so no card can log on: set the key with -setkey, "
                   "or turn legacy cards on with -legacycards on");
    }
}

// Every USB reader the smart-card API lists, and whether NfcReaders lets the service use it; the
// number used.
std::size_t showUsbReaders(const UsbReaderFacts& usb, const MachineSettings::NfcReaderChoice& choice, Lines& lines) {
    // With NfcReaders none, no reader is listed, even a connected one.
    if (choice.kind == MachineSettings::NfcReaderChoice::Kind::none) {
        lines.ok("USB card readers are off: NfcReaders is none");
        return 0;
    }
    if (!usb.listed) {
        char code[16];
        // The answer as eight hex digits; for example, 5 prints 0x00000005.
        std::snprintf(code, sizeof code, "0x%08lX", usb.result);
        lines.ok(std::string("USB card readers: the smart-card service is not available (") + code + ")");
        return 0;
    }
    // An empty list prints one line, and the loop below adds nothing.
    if (usb.names.empty()) {
        lines.ok("USB card readers: none connected");
    }
    std::size_t used = 0;
    for (const std::string& name : usb.names) {
        // choice.uses decides per reader name.
        if (choice.uses(name)) {
            lines.ok("USB reader " + name + ": used");
            ++used;
        } else {
            lines.ok("USB reader " + name + ": not used, NfcReaders is " + MachineSettings::describeNfcReaders(choice));
        }
    }
    return used;
}

void checkReaders(const ReaderFacts& readers, const std::optional<int>& serialPort,
                  const MachineSettings::NfcReaderChoice& nfcReaders, Lines& lines) {
    const std::string port = MachineSettings::describeSerialPort(serialPort);
    // This is a warning rather than a fail, since a card path remains. With display hardware the
    // port is not read at all, so its absence draws no warning.
    if (serialPort && !readers.serialPortPresent && !readers.displayHardware && readers.controlPipePresent) {
        // Cards still come through the control pipe, but any card reader on a serial port is not read.
        lines.warn(port + " is not present: the service cannot read the serial card reader; connect it on " + port +
                   ", or set SerialPort to its port (none when there is none)");
    } else if (serialPort) {
        lines.ok(port + (readers.serialPortPresent ? " is present" : " is not present"));
    }
    // The display line is shown only with a serial port set; with none, the serial reader is
    // simply off.
    if (serialPort) {
        lines.ok(readers.displayHardware ? "display hardware detected: the service reads cards through the display "
                                           "application, not " + port
                                         : "display hardware not detected: the service reads cards on " + port);
    } else {
        lines.ok("serial reader is off: SerialPort is none");
    }
    lines.ok(readers.controlPipePresent ? "display application's control pipe is open"
                                        : "display application's control pipe is not open");
    const std::size_t usbReaders = showUsbReaders(readers.usb, nfcReaders, lines);
    // The serial reader works only when a port is set, present and not on display hardware.
    const bool serialCanWork = serialPort && readers.serialPortPresent && !readers.displayHardware;
    // Fails only when serial, control pipe and USB all give nothing. For example, SerialPort none,
    // a closed pipe and no USB reader in use give why = "the serial reader is off".
    if (!serialCanWork && !readers.controlPipePresent && usbReaders == 0) {
        const std::string why = !serialPort                ? "the serial reader is off"
                                : readers.displayHardware ? port + " is not used on the display hardware"
                                                          : port + " is not present";
        lines.fail("no card reader can work: " + why +
                   " and the display application's control pipe is not open: start the display control "
                   "application, or connect the card reader on " + (serialPort ? port : std::string("a COM port")));
    }
}

// The running service's own log, found by the start line of its process: the newest file is
// not it when the service stopped, and an older version wrote the program's options into service
// logs too.
void checkLogs(const LogFacts& logs, const ServiceFacts& service, Lines& lines) {
    // A missing folder ends the section after one ok line.
    if (logs.folderExists) {
        lines.ok("log folder: " + logs.folder);
    } else {
        lines.ok("log folder " + logs.folder + " does not exist yet: nothing has logged on this machine");
        return;
    }
    const auto describe = [](const std::optional<LogFileFacts>& file) {
        return file ? file->name + " (written " + file->writtenUtc + ")" : std::string("none");
    };
    const std::string process = std::to_string(service.processId);
    bool serviceLogRead = false;
    std::string whose;
    // A running process is judged by its own log, found by its start line; a stopped service by
    // the newest service log.
    if (service.processId != 0) {
        serviceLogRead = logs.runningService.has_value();
        whose = "the running service's log";
        lines.ok(serviceLogRead ? "log of the running service (process " + process + "): " +
                                      describe(logs.runningService)
                                : "log of the running service (process " + process +
                                      "): none holds its start, so its lines are not shown");
    } else {
        serviceLogRead = logs.newestService.has_value();
        whose = "the last run's service log";
        lines.ok("service is not running; newest service log, of its last run: " + describe(logs.newestService));
    }
    lines.ok("newest provider log: " + describe(logs.newestProvider));
    lines.ok("newest command log: " + describe(logs.newestCommand));
    // Errors are shown only when the log they came from is known, which is the only case in which
    // gatherLogFacts fills them.
    if (!serviceLogRead) {
        return;
    }
    if (logs.lastServiceErrors.empty()) {
        lines.ok("no error lines in " + whose);
    }
    for (const auto& error : logs.lastServiceErrors) {
        lines.ok("service log error: " + error);
    }
}

}  // namespace

// The configured port is returned unless the running process logged another at its start.
std::optional<int> serialPortInUse(const StatusFacts& facts) {
    const std::optional<int>& configured = facts.settings.serialPort.value;
    const std::optional<std::string>& started = facts.logs.started.serialPort;
    // The configured port wins when no process runs, nothing was logged, or the logged text
    // matches the configured port's description.
    if (facts.service.processId == 0 || !started || *started == MachineSettings::describeSerialPort(configured)) {
        return configured;
    }
    // The logged text for no port, so the service runs without a serial reader.
    if (*started == MachineSettings::describeSerialPort(std::nullopt)) {
        return std::nullopt;
    }
    // For example, logged "COM7" with COM3 configured gives 7, while "COM7x" or "COM0" fail the
    // checks below and fall back to the configured port.
    if (started->rfind("COM", 0) == 0) {
        int number = 0;
        const char* last = started->data() + started->size();
        // from_chars must consume everything after "COM", so ptr must reach the end.
        if (std::from_chars(started->data() + 3, last, number).ptr == last && number > 0) {
            return number;
        }
    }
    return configured;
}

std::vector<StatusLine> evaluateStatus(const StatusFacts& facts) {
    Lines lines;
    // The order is fixed: service, install folder, provider, pipe, readers, settings, card key,
    // logs. The readers get the port in use, not only the configured one.
    checkService(facts.service, lines);
    checkInstallFolder(facts.installFolder, lines);
    checkProvider(facts.provider, lines);
    checkPipe(facts.pipe, facts.service, lines);
    checkReaders(facts.readers, serialPortInUse(facts), facts.settings.nfcReaders.value, lines);
    showSettings(facts.settings, facts.logs.started, facts.service.processId, lines);
    checkCards(facts.cardKey, facts.settings.acceptLegacyCards.value, lines);
    checkLogs(facts.logs, facts.service, lines);
    return lines.take();
}

int printStatus(const std::vector<StatusLine>& lines, std::FILE* out) {
    bool allOk = true;
    for (const auto& line : lines) {
        // FAIL for failed lines, WARN for warnings, ok otherwise, padded to the same width.
        std::fprintf(out, "%s%s\n", !line.ok ? "FAIL " : line.warning ? "WARN " : "ok   ", line.text.c_str());
        allOk = allOk && line.ok;
    }
    std::fflush(out);
    // Exit code 1 when any line failed; warnings count as ok.
    return allOk ? 0 : 1;
}
