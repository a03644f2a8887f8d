/*
 * Checks how evaluateStatus turns a StatusFacts record into StatusLine checks and how printStatus
 * prints them and chooses an exit code. healthy() builds a machine on which every check passes;
 * most tests copy it, change one fact and then look at the resulting lines. They read those lines
 * through failures(), which keeps the failing texts in order, and through hasLine() and
 * lineStarting(), which find a line by its text. Table-driven tests run each case under
 * SCOPED_TRACE so that a failure names its case. No test touches the system: every fact is set by
 * hand, so the report logic is tested apart from how the facts are gathered.
 */
#include "service/status/StatusReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// A machine where everything works: installed, running, a provider beside the program, COM1.
StatusFacts healthy() {
    StatusFacts facts;
    // Filled positionally; the quoted program path, LocalSystem and process 4242 appear verbatim
    // in expected texts further down, so changing any of them here breaks those tests too.
    facts.service = {true, true, true, "auto", "LocalSystem",
                     R"("C:\Program Files\Velmora\velmora_credential_service.exe")", true, "running", 4242};
    facts.provider.listed = true;
    facts.provider.classRegistered = true;
    facts.provider.libraryPath = R"(C:\Program Files\Velmora\VelmoraCredentialProvider.dll)";
    facts.provider.libraryExists = true;
    // Differs from libraryPath only in letter case, so the baseline passes only if the report
    // compares the two paths case-blind.
    facts.provider.expectedLibraryPath = R"(C:\PROGRAM FILES\Velmora\VelmoraCredentialProvider.dll)";
    facts.provider.threadingModel = "Apartment";
    facts.pipe.exists = true;
    // False rather than empty: an empty value means the logs gave no answer, and a later test
    // shows that this gives an informational line instead.
    facts.pipe.nameTakenByOther = false;
    // SerialPort is left at its default, which the settings test shows is COM1, so this makes the
    // default port present.
    facts.readers.serialPortPresent = true;
    facts.logs.folder = R"(C:\ProgramData\Velmora\CredentialProvider\Logs)";
    facts.logs.folderExists = true;
    facts.logs.newestService = LogFileFacts{"20261213-080000-Service0.log", "2026-12-13 08:00:00 UTC"};
    // The running service's log is the newest one, so the log lines speak of the running process's
    // own log.
    facts.logs.runningService = facts.logs.newestService;
    return facts;
}

// Keeps the failing texts in report order; tests index failed[0] and failed[1], so that order is
// part of what they check.
std::vector<std::string> failures(const std::vector<StatusLine>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        if (!line.ok) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

// Requires both the ok flag and a substring, so hasLine(lines, true, ...) also proves the line is
// not a failure; a partial text is enough to match.
bool hasLine(const std::vector<StatusLine>& lines, bool ok, const std::string& part) {
    for (const auto& line : lines) {
        if (line.ok == ok && line.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The first line that begins with `start`; a failing "missing" line when there is none.
StatusLine lineStarting(const std::vector<StatusLine>& lines, const std::string& start) {
    // rfind at position 0 is a prefix test; returning a failing placeholder lets a caller compare
    // .text without dereferencing end().
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const StatusLine& line) { return line.text.rfind(start, 0) == 0; });
    return found == lines.end() ? StatusLine{false, "missing: " + start} : *found;
}

}  // namespace

TEST(StatusReport, HealthyMachinePassesEveryCheck) {
    const auto lines = evaluateStatus(healthy());
    // gtest streams the message only when the expectation fails, so front() is called only on a
    // non-empty vector.
    EXPECT_TRUE(failures(lines).empty()) << failures(lines).front();
    // The process id in this text comes from service.processId in healthy().
    EXPECT_TRUE(hasLine(lines, true, "service is running (process 4242)"));
    // The library path is compared without regard to case, as Windows does.
    EXPECT_TRUE(hasLine(lines, true, "exists, beside this program"));
    EXPECT_TRUE(hasLine(lines, true, "service pipe is served by the service (process 4242)"));
    EXPECT_TRUE(hasLine(lines, true, "log of the running service (process 4242): 20261213-080000-Service0.log (written "
                                     "2026-12-13 08:00:00 UTC)"));
    // Only service logs are set in healthy(), so the provider and command log lines report none
    // and still pass.
    EXPECT_TRUE(hasLine(lines, true, "newest provider log: none"));
    EXPECT_TRUE(hasLine(lines, true, "no error lines in the running service's log"));
    EXPECT_TRUE(hasLine(lines, true, "newest command log: none"));
}

// Each fault alone gives exactly one failing line, which says what is wrong and what to do.
TEST(StatusReport, EachFaultFailsItsOwnCheck) {
    // fault mutates a healthy copy; failure is a substring that the one failing line must contain.
    struct Case {
        const char* name;
        std::function<void(StatusFacts&)> fault;
        const char* failure;
    };
    // The manual-start case changes both automaticStart and startType because the expected text
    // quotes startType; the display case sets only displayHardware, so the control pipe stays
    // closed and no reader is left.
    const Case cases[] = {
        {"manual start", [](StatusFacts& f) { f.service.automaticStart = false; f.service.startType = "demand"; },
         "service starts \"demand\", not automatically: run sc config velmora_credential_service start= auto"},
        {"other account", [](StatusFacts& f) { f.service.account = ".\\kiosk"; },
         "service runs as \".\\kiosk\", not LocalSystem"},
        {"unquoted path",
         [](StatusFacts& f) { f.service.imagePath = R"(C:\Program Files\Velmora\velmora_credential_service.exe)"; },
         R"(service path is not quoted: C:\Program Files\Velmora\velmora_credential_service.exe)"},
        {"program gone", [](StatusFacts& f) { f.service.programExists = false; },
         R"(service program C:\Program Files\Velmora\velmora_credential_service.exe does not exist)"},
        {"not listed", [](StatusFacts& f) { f.provider.listed = false; },
         "is not listed under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers"},
        {"no library value", [](StatusFacts& f) { f.provider.libraryPath.reset(); },
         "provider library is not named under HKCR\\CLSID\\{5B0E6C1A-3F47-4D2B-8E91-A6C4D27F3B85}\\InprocServer32"},
        {"library gone", [](StatusFacts& f) { f.provider.libraryExists = false; },
         R"(provider library C:\Program Files\Velmora\VelmoraCredentialProvider.dll does not exist)"},
        {"free threading", [](StatusFacts& f) { f.provider.threadingModel = "Free"; },
         "provider threading model is \"Free\", not Apartment"},
        {"pipe's name held by another program", [](StatusFacts& f) { f.pipe.nameTakenByOther = true; },
         "service pipe is held by another program: the service (process 4242) logged that the name already exists"},
        {"no reader on a display without its application",
         [](StatusFacts& f) { f.readers.displayHardware = true; },
         "no card reader can work: COM1 is not used on the display hardware"},
        {"no reader without COM1", [](StatusFacts& f) { f.readers.serialPortPresent = false; },
         "no card reader can work: COM1 is not present"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFacts facts = healthy();
        // Each case starts from a fresh healthy() copy, so no fault leaks into the next case.
        c.fault(facts);
        const auto failed = failures(evaluateStatus(facts));
        // Exactly one failure shows a fault does not spill over into other checks; ASSERT also
        // stops the case before front() is read on an empty vector.
        ASSERT_EQ(failed.size(), 1u);
        // A substring match, because a failing line may carry more text before or after the part
        // named here.
        EXPECT_NE(failed.front().find(c.failure), std::string::npos) << failed.front();
    }
}

// A stopped service also closes its pipe: both say so, and the pipe is not blamed on another
// process.
TEST(StatusReport, StoppedServiceNamesTheServiceAndItsPipe) {
    StatusFacts facts = healthy();
    facts.service.state = "stopped";
    // Process id 0 is how these tests mark that no service process runs.
    facts.service.processId = 0;
    facts.pipe.exists = false;
    // Without a running process the logs cannot say who holds the pipe, so this is left
    // unanswered.
    facts.pipe.nameTakenByOther.reset();
    const auto failed = failures(evaluateStatus(facts));
    // The service line comes first and the pipe line second; both are checked as prefixes with
    // rfind(..., 0).
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].rfind("service velmora_credential_service is stopped, not running: start it (sc start "
                              "velmora_credential_service)", 0), 0u) << failed[0];
    EXPECT_EQ(failed[1].rfind("service pipe \\\\.\\pipe\\VelmoraCredentialService does not exist", 0), 0u) << failed[1];
}

// Each setting is shown with where it came from; a value that is not valid fails with what to set,
// and the serial reader's lines follow the port the setting names.
TEST(StatusReport, SettingsAndTheirSources) {
    StatusFacts facts = healthy();
    auto lines = evaluateStatus(facts);
    // With settings untouched, each setting reports its default and the source "(default)".
    EXPECT_TRUE(hasLine(lines, true, "setting SerialPort: COM1 (default)"));
    EXPECT_TRUE(hasLine(lines, true, "setting AcceptLegacyCards: on (default)"));
    EXPECT_TRUE(hasLine(lines, true, "setting EventLogLevel: errors (default)"));
    EXPECT_TRUE(hasLine(lines, true, "COM1 is present"));

    // A setting is a value and its source; port number 5 is printed as COM5 and judged present,
    // since serialPortPresent stays true.
    facts.settings.serialPort = {5, MachineSettings::Source::policy};
    facts.settings.acceptLegacyCards = {false, MachineSettings::Source::local};
    facts.settings.eventLogLevel = {MachineSettings::EventLogLevel::acceptedCards, MachineSettings::Source::policy};
    lines = evaluateStatus(facts);
    EXPECT_TRUE(failures(lines).empty());
    EXPECT_TRUE(hasLine(lines, true, "setting SerialPort: COM5 (Group Policy)"));
    EXPECT_TRUE(hasLine(lines, true, "setting AcceptLegacyCards: off (local setting)"));
    EXPECT_TRUE(hasLine(lines, true, "setting EventLogLevel: errors and accepted cards (Group Policy)"));
    EXPECT_TRUE(hasLine(lines, true, "COM5 is present"));
    // Without display hardware the service is said to read cards on the port that SerialPort
    // names.
    EXPECT_TRUE(hasLine(lines, true, "display hardware not detected: the service reads cards on COM5"));

    // The third field marks the stored value as not valid; errors is the value used in its place,
    // and the failing text names what to set.
    facts.settings.eventLogLevel = {MachineSettings::EventLogLevel::errors, MachineSettings::Source::local, true};
    auto failed = failures(evaluateStatus(facts));
    // Only the invalid setting fails; the reader and other checks still pass.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "setting EventLogLevel from local setting is not valid, so errors is used: set a DWORD of 0 or 1");

    // The serial reader off: with the control pipe closed, no reader can work.
    facts = healthy();
    // No port number means SerialPort is none; healthy() leaves the control pipe closed, so no
    // reader is left at all.
    facts.settings.serialPort = {std::nullopt, MachineSettings::Source::policy};
    lines = evaluateStatus(facts);
    EXPECT_TRUE(hasLine(lines, true, "serial reader is off: SerialPort is none"));
    // With the serial reader off, the report drops the line about the port being present.
    EXPECT_FALSE(hasLine(lines, true, "COM1 is present"));
    failed = failures(lines);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("no card reader can work: the serial reader is off and the display application's "
                              "control pipe is not open", 0), 0u) << failed[0];
    // An open control pipe is a reader of its own, which clears the only failure.
    facts.readers.controlPipePresent = true;
    EXPECT_TRUE(failures(evaluateStatus(facts)).empty());
}

// SerialPort and EventLogLevel are read when the service starts: while it runs, -status shows the
// setting as it is now, says what the running process uses where that differs, and judges the
// readers by the port that process reads.
TEST(StatusReport, SettingsReadAtStartAreJudgedByWhatTheRunningServiceUses) {
    using MachineSettings::Source;
    // Suffix added to a setting's line only when the value the running process logged at its start
    // differs from the current setting.
    const std::string restart = ": takes effect when the service restarts";
    const struct {
        const char* name;
        MachineSettings::Setting<std::optional<int>> serialPort;
        // StartedSettings holds the serial port, event log level and NFC readers as text, in that
        // order, as read from the process's start lines.
        StartedSettings started;
        unsigned long process;
        std::string serialLine;
        std::string readerLine;
    } cases[] = {
        {"policy COM3 after the start on COM1", {3, Source::policy}, {"COM1", "errors", "all"}, 4242,
         "setting SerialPort: COM3 (Group Policy); the running service (process 4242) uses COM1" + restart,
         "display hardware not detected: the service reads cards on COM1"},
        {"started with the policy's COM3", {3, Source::policy}, {"COM3", "errors", "all"}, 4242,
         "setting SerialPort: COM3 (Group Policy)", "display hardware not detected: the service reads cards on COM3"},
        {"turned off after the start on COM12", {std::nullopt, Source::local}, {"COM12", "errors", "all"}, 4242,
         "setting SerialPort: none (local setting); the running service (process 4242) uses COM12" + restart,
         "display hardware not detected: the service reads cards on COM12"},
        {"an invalid value after the start on COM2", {1, Source::local, true}, {"COM2", "errors", "all"}, 4242,
         "setting SerialPort from local setting is not valid, so COM1 is used: set COM1 to COM256 or none; the "
         "running service (process 4242) uses COM2" + restart,
         "display hardware not detected: the service reads cards on COM2"},
        // Stopped: the next start reads the setting as it is; the last run's values do not count.
        {"service stopped", {3, Source::policy}, {"COM1", "errors", "all"}, 0, "setting SerialPort: COM3 (Group Policy)",
         "display hardware not detected: the service reads cards on COM3"},
        // An earlier version logged no settings: nothing to compare.
        {"no settings in the service's log", {3, Source::policy}, {}, 4242, "setting SerialPort: COM3 (Group Policy)",
         "display hardware not detected: the service reads cards on COM3"},
    };
    // Each case fills in the current setting, the values logged at start and the service's process
    // id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFacts facts = healthy();
        facts.settings.serialPort = c.serialPort;
        facts.logs.started = c.started;
        facts.service.processId = c.process;
        const auto lines = evaluateStatus(facts);
        // The first line that starts with "setting SerialPort", whatever follows it.
        const auto serial = std::find_if(lines.begin(), lines.end(), [](const StatusLine& line) {
            return line.text.rfind("setting SerialPort", 0) == 0;
        });
        ASSERT_NE(serial, lines.end());
        EXPECT_EQ(serial->text, c.serialLine);
        // The line fails only when the stored value is not valid, even if the running process uses
        // another, valid port.
        EXPECT_EQ(serial->ok, !c.serialPort.invalid);
        // While running with logged settings the reader line names the logged port; when stopped
        // (process 0) or with nothing logged, it names the current setting's port.
        EXPECT_TRUE(hasLine(lines, true, c.readerLine));
        // In every case EventLogLevel is at its default and the logged value is also errors, so
        // its line must still be ok.
        EXPECT_TRUE(hasLine(lines, true, "setting EventLogLevel: errors (default)\n") ||
                    hasLine(lines, true, "setting EventLogLevel: errors (default)"));
    }

    // The serial reader the running service turned off, while the setting names COM1 again: no
    // reader works until it restarts.
    StatusFacts facts = healthy();
    // The process started with the serial reader off while the setting now names COM1 by default,
    // so the port in use follows what was logged.
    facts.logs.started = {"none", "errors", "all"};
    auto failed = failures(evaluateStatus(facts));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("no card reader can work: the serial reader is off", 0), 0u) << failed[0];
    // serialPortInUse gives no port here, matching the failure above.
    EXPECT_EQ(serialPortInUse(facts), std::nullopt);

    facts = healthy();
    // Only EventLogLevel differs from what the process logged; SerialPort matches COM1.
    facts.settings.eventLogLevel = {MachineSettings::EventLogLevel::acceptedCards, Source::policy};
    facts.logs.started = {"COM1", "errors", "all"};
    const auto lines = evaluateStatus(facts);
    EXPECT_TRUE(failures(lines).empty());
    // The differing EventLogLevel gets the restart note but stays ok.
    EXPECT_TRUE(hasLine(lines, true, "setting EventLogLevel: errors and accepted cards (Group Policy); the running "
                                     "service (process 4242) uses errors" + restart));
    // The matching SerialPort line must be exactly the plain form, with no note.
    EXPECT_EQ(lineStarting(lines, "setting SerialPort").text, "setting SerialPort: COM1 (default)");
}

// The log lines speak of the running service's own log, or, while it does not run, of its last
// run's; an option's command log is named apart and its errors are never the service's.
TEST(StatusReport, LogLinesNameWhoseLogTheyRead) {
    // The running service's own log is older than lastRun, so the report must pick it by process
    // and not by age; the command log is the newest of all.
    const LogFileFacts own{"20261213-070000-Service0.log", "2026-12-13 07:59:00 UTC"};
    const LogFileFacts lastRun{"20261213-075000-Service0.log", "2026-12-13 07:55:00 UTC"};
    const LogFileFacts command{"20261213-080000-Command0.log", "2026-12-13 08:00:00 UTC"};
    // expected must each appear as an ok line; absent must not appear as an ok line.
    const struct {
        const char* name;
        unsigned long process;
        std::optional<LogFileFacts> running;
        std::vector<std::string> errors;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"running, its own log", 4242, own, {"20261213-070001: [E] Card key not set: V2 card ignored"},
         {"log of the running service (process 4242): 20261213-070000-Service0.log (written 2026-12-13 07:59:00 UTC)",
          "newest command log: 20261213-080000-Command0.log (written 2026-12-13 08:00:00 UTC)",
          "service log error: 20261213-070001: [E] Card key not set: V2 card ignored"},
         {"no error lines", "newest service log", "service is not running"}},
        {"running, no errors", 4242, own, {}, {"no error lines in the running service's log"}, {"service log error"}},
        {"running, no log holds its start", 4242, std::nullopt, {},
         {"log of the running service (process 4242): none holds its start, so its lines are not shown"},
         {"no error lines", "service log error", "Service0.log"}},
        {"stopped", 0, std::nullopt, {"20261213-075001: [E] Could not open COM1"},
         {"service is not running; newest service log, of its last run: 20261213-075000-Service0.log (written "
          "2026-12-13 07:55:00 UTC)",
          "service log error: 20261213-075001: [E] Could not open COM1"},
         {"log of the running service", "no error lines"}},
        {"stopped, no errors", 0, std::nullopt, {}, {"no error lines in the last run's service log"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFacts facts = healthy();
        facts.service.processId = c.process;
        // A stopped case needs both the state and process id 0, since the report reads each of
        // them.
        if (c.process == 0) {
            facts.service.state = "stopped";
        }
        // These are the same in every case; only the running log and its errors vary.
        facts.logs.newestService = lastRun;
        facts.logs.newestCommand = command;
        facts.logs.runningService = c.running;
        facts.logs.lastServiceErrors = c.errors;
        const auto lines = evaluateStatus(facts);
        // Each expected text is matched as a substring of some ok line.
        for (const auto& line : c.expected) {
            EXPECT_TRUE(hasLine(lines, true, line)) << line;
        }
        for (const auto& line : c.absent) {
            EXPECT_FALSE(hasLine(lines, true, line)) << line;
        }
    }
}

// The name is held while the service is stopped: only another program can hold it.
TEST(StatusReport, PipeOfAStoppedServiceIsAnotherProgram) {
    StatusFacts facts = healthy();
    // pipe.exists stays true from healthy(), so the pipe is there while nothing runs.
    facts.service.state = "stopped";
    facts.service.processId = 0;
    facts.pipe.nameTakenByOther.reset();
    const auto failed = failures(evaluateStatus(facts));
    // failed[0] is the stopped-service line; the second failure blames the pipe on another
    // program.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].rfind("service pipe exists while the service is not running: another program holds", 0), 0u)
        << failed[1];
}

TEST(StatusReport, NothingInstalledNamesWhatIsMissingAndNothingElse) {
    // A default StatusFacts has nothing installed; only the service manager, the port and the log
    // folder's path are filled in.
    StatusFacts facts;
    facts.service.managerOpened = true;
    facts.readers.serialPortPresent = true;
    facts.logs.folder = "C:\\ProgramData\\Velmora\\CredentialProvider\\Logs";
    const auto lines = evaluateStatus(facts);
    const auto failed = failures(lines);
    // Four failures, in order: the service, the provider listing, the class registration, and one
    // that only says something does not exist.
    ASSERT_EQ(failed.size(), 4u);
    EXPECT_EQ(failed[0].rfind("service velmora_credential_service is not installed: reinstall the package", 0), 0u);
    EXPECT_NE(failed[1].find("is not listed under"), std::string::npos);
    EXPECT_NE(failed[2].find("is not registered under HKCR\\CLSID"), std::string::npos);
    EXPECT_NE(failed[3].find("does not exist"), std::string::npos);
    // No details of a service or library that is not there.
    EXPECT_FALSE(hasLine(lines, true, "LocalSystem"));
    // No failing threading-model line for a library that is not registered.
    EXPECT_FALSE(hasLine(lines, false, "threading model"));
    // A log folder that does not exist yet is reported as ok.
    EXPECT_TRUE(hasLine(lines, true, "does not exist yet: nothing has logged on this machine"));
}

// Information and checks that need elevation never fail on their own.
TEST(StatusReport, InformationAndUncheckedItemsDoNotFail) {
    struct Case {
        const char* name;
        std::function<void(StatusFacts&)> change;
        const char* line;
    };
    // ReaderFacts is filled positionally as serial port present, display hardware, control pipe,
    // then USB readers, as the case names and the USB test show.
    const Case cases[] = {
        {"no start line in the service logs", [](StatusFacts& f) { f.pipe.nameTakenByOther.reset(); },
         "service pipe's server not checked: no service log tells of process 4242's start"},
        {"another library",
         [](StatusFacts& f) { f.provider.expectedLibraryPath = R"(D:\copy\VelmoraCredentialProvider.dll)"; },
         R"(it is another one than the library beside this program (D:\copy\VelmoraCredentialProvider.dll))"},
        {"display with its application",
         [](StatusFacts& f) { f.readers = {false, true, true}; },
         "display hardware detected: the service reads cards through the display application, not COM1"},
        {"control pipe without COM1", [](StatusFacts& f) { f.readers = {false, false, true}; },
         "display application's control pipe is open"},
        {"errors in the service log",
         [](StatusFacts& f) { f.logs.lastServiceErrors = {"20261213-080001: [E] Could not open COM1"}; },
         "service log error: 20261213-080001: [E] Could not open COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change alone must leave zero failures and still produce its informational line.
        StatusFacts facts = healthy();
        c.change(facts);
        const auto lines = evaluateStatus(facts);
        EXPECT_TRUE(failures(lines).empty());
        EXPECT_TRUE(hasLine(lines, true, c.line));
    }
}

// The port SerialPort names, missing: a warning while the control pipe still brings cards, a failure
// when no reader can work, nothing to see on the display hardware (which does not use the port).
TEST(StatusReport, AMissingSerialPortWarnsOrFailsByTheOtherReaders) {
    // The prefix that the failing line carries when no other reader is left.
    const char* const missing = "COM3 is not present";
    const struct {
        const char* name;
        ReaderFacts readers;
        bool warned;
        std::size_t failed;
    } cases[] = {
        {"control pipe open", {false, false, true}, true, 0},
        {"no other reader", {false, false, false}, false, 1},
        {"display hardware with its application", {false, true, true}, false, 0},
        {"port present", {true, false, true}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFacts facts = healthy();
        // A valid COM3 from policy, while healthy() only says whether a port is present, so
        // presence is decided per case.
        facts.settings.serialPort = {3, MachineSettings::Source::policy, false};
        facts.readers = c.readers;
        const auto lines = evaluateStatus(facts);
        bool warned = false;
        for (const auto& line : lines) {
            // A warning line must stay ok and carry the full text, so warnings never change the
            // exit code.
            if (line.warning) {
                EXPECT_TRUE(line.ok) << line.text;
                EXPECT_EQ(line.text, "COM3 is not present: the service cannot read the serial card reader; connect it "
                                     "on COM3, or set SerialPort to its port (none when there is none)");
                warned = true;
            }
        }
        // The warning appears only in the control-pipe case; with no other reader the same message
        // becomes part of a failure instead.
        EXPECT_EQ(warned, c.warned);
        EXPECT_EQ(failures(lines).size(), c.failed);
        // The failing line starts with "no card reader can work: " followed by the missing-port
        // text.
        if (c.failed != 0) {
            EXPECT_NE(failures(lines).front().find("no card reader can work: " + std::string(missing)), std::string::npos);
        }
    }
}

// Every USB reader the smart-card API lists, used or not by NfcReaders; one used is a reader that
// works when the serial port and the display application do not.
TEST(StatusReport, UsbReadersAreListedWithWhetherEachIsUsed) {
    using Kind = MachineSettings::NfcReaderChoice::Kind;
    // Two reader names shared by the first cases.
    const std::vector<std::string> two{"ACS ACR122U PICC Interface 0", "Identiv uTrust 2700 R 0"};
    const struct {
        const char* name;
        UsbReaderFacts usb;
        MachineSettings::NfcReaderChoice choice;
        std::vector<std::string> shown;
        bool works;
    } cases[] = {
        {"two readers, all used", {true, 0, two}, {},
         {"USB reader ACS ACR122U PICC Interface 0: used", "USB reader Identiv uTrust 2700 R 0: used"}, true},
        {"a name filter", {true, 0, two}, {Kind::containing, "picc"},
         {"USB reader ACS ACR122U PICC Interface 0: used",
          "USB reader Identiv uTrust 2700 R 0: not used, NfcReaders is names containing \"picc\""}, true},
        {"a filter no reader matches", {true, 0, two}, {Kind::containing, "Contactless"},
         {"USB reader ACS ACR122U PICC Interface 0: not used, NfcReaders is names containing \"Contactless\"",
          "USB reader Identiv uTrust 2700 R 0: not used, NfcReaders is names containing \"Contactless\""}, false},
        {"none", {true, 0, two}, {Kind::none, ""}, {"USB card readers are off: NfcReaders is none"}, false},
        {"no reader connected", {true, 0, {}}, {}, {"USB card readers: none connected"}, false},
        {"no smart-card service", {false, 0x8010001D, {}}, {},
         {"USB card readers: the smart-card service is not available (0x8010001D)"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusFacts facts = healthy();
        // Only the value changes; its source keeps its default.
        facts.settings.nfcReaders.value = c.choice;
        // Serial port, display hardware and control pipe are all off, so a USB reader that is used
        // is the only way the machine passes.
        facts.readers = {false, false, false, c.usb};
        const auto lines = evaluateStatus(facts);
        std::vector<std::string> shown;
        for (const auto& line : lines) {
            // USB lines are picked by their prefix and must all be ok, whether or not a reader is
            // used.
            if (line.text.rfind("USB ", 0) == 0) {
                EXPECT_TRUE(line.ok) << line.text;
                shown.push_back(line.text);
            }
        }
        EXPECT_EQ(shown, c.shown);
        // works is true exactly when at least one listed reader is used.
        EXPECT_EQ(failures(lines).empty(), c.works) << (failures(lines).empty() ? "" : failures(lines).front());
    }
}

// The card key's value and its registry key's descriptor, with and without legacy cards: a key
// the service refuses or that others may have read fails with what to do.
TEST(StatusReport, CardKeyAndLegacyCards) {
    // Two descriptors taken as given: kept passes, while imported gives the failure that names who
    // else may read the key.
    const std::string kept = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
    const std::string imported = "O:BAG:SYD:AI(A;CIID;KR;;;BU)(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)";
    // A CardKey value of this type and size, under a key with this descriptor.
    const auto stored = [](unsigned long type, unsigned long size, const std::string& security) {
        CardKeyFacts facts;
        facts.checked = true;
        facts.present = true;
        facts.type = type;
        facts.size = size;
        facts.security = security;
        return facts;
    };
    // Checked but not present, unlike unchecked, which has not been checked at all.
    CardKeyFacts absent;
    absent.checked = true;
    const CardKeyFacts unchecked;
    // Type 3, the registry's REG_BINARY, at 32 bytes under the kept descriptor: the one shape the
    // service accepts.
    const CardKeyFacts key = stored(3, 32, kept);
    // Shared ending of every wrong-shape failure; 31 and 33 bytes bracket the single accepted
    // size.
    const std::string wrongShape = "not 32 bytes of REG_BINARY: the service refuses it and reads no site-keyed (V2) "
                                   "card; set the key again with -setkey, or remove it with -removekey";
    const struct {
        CardKeyFacts cardKey;
        bool legacy;
        bool ok;
        std::string line;
    } cases[] = {
        {unchecked, true, true, "card key not checked: only administrators may read it; run -status elevated"},
        {key, false, true, "card key is set: site-keyed (V2) cards are read"},
        {absent, true, true, "no card key is set: site-keyed (V2) cards are refused"},
        {absent, false, false, "no card key is set and legacy cards are off, so no card can log on"},
        {stored(3, 5, kept), true, false, "card key in the registry is 5 bytes of REG_BINARY, " + wrongShape},
        {stored(3, 31, kept), false, false, "card key in the registry is 31 bytes of REG_BINARY, " + wrongShape},
        {stored(3, 33, kept), true, false, "card key in the registry is 33 bytes of REG_BINARY, " + wrongShape},
        {stored(1, 32, kept), true, false, "card key in the registry is 32 bytes of REG_SZ, " + wrongShape},
        {stored(1, 5, kept), true, false, "card key in the registry is 5 bytes of REG_SZ, " + wrongShape},
        {stored(99, 32, kept), true, false, "card key in the registry is 32 bytes of registry type 99, " + wrongShape},
        {stored(3, 32, imported), true, false,
         "card key is set, but others than LocalSystem and Administrators may read it (Users may read it): the key "
         "may be known; make a new key with -newkey, set it on every machine with -setkey (which protects it) and "
         "rewrite the cards"},
        {stored(3, 32, "O:S-1-5-21-1-2-3-1001D:P(A;CI;KA;;;SY)"), true, false,
         "card key is set, but others than LocalSystem and Administrators may read it (it is owned by "
         "S-1-5-21-1-2-3-1001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StatusFacts facts = healthy();
        facts.cardKey = c.cardKey;
        // Legacy cards decide whether a missing key fails: with them on, absent passes; with them
        // off, no card can log on.
        facts.settings.acceptLegacyCards.value = c.legacy;
        const auto lines = evaluateStatus(facts);
        // The line must carry the expected ok flag, and each failing case gives exactly one
        // failure.
        EXPECT_TRUE(hasLine(lines, c.ok, c.line));
        EXPECT_EQ(failures(lines).size(), c.ok ? 0u : 1u);
    }
}

// Each prefix is five characters wide, "ok   ", "FAIL " or "WARN ", so the texts line up.
TEST(StatusReport, PrintsOnePrefixedLinePerCheckAndExitsOneOnAnyFailure) {
    const struct {
        std::vector<StatusLine> lines;
        const char* printed;
        int exitCode;
    } cases[] = {
        {{{true, "a"}, {true, "b"}}, "ok   a\nok   b\n", 0},
        {{{true, "a"}, {false, "b: do c"}, {true, "d"}}, "ok   a\nFAIL b: do c\nok   d\n", 1},
        {{{true, "a"}, {true, "b: do c", true}}, "ok   a\nWARN b: do c\n", 0},
    };
    for (const auto& c : cases) {
        // A temporary file stands in for the output stream so the printed bytes can be read back.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // The exit code is 1 when any line fails; a warning line is ok, so it gives 0.
        EXPECT_EQ(printStatus(c.lines, out), c.exitCode);
        // Rewind before reading, since writing leaves the position at the end of the file.
        std::rewind(out);
        std::string printed;
        // Reads every byte up to EOF; fgetc returns int so that EOF can be told apart from a byte.
        for (int ch; (ch = std::fgetc(out)) != EOF;) {
            printed += static_cast<char>(ch);
        }
        std::fclose(out);
        EXPECT_EQ(printed, c.printed);
    }
}
