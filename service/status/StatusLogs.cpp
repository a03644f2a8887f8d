/*
 * Reads the logger's folder for -status. It finds the newest service, provider and command logs by
 * write time, then the service log where a given process logged its start, and from that log the
 * settings, pipe-name state and last error lines. gatherLogFacts drives all of it, and
 * pipeNameTakenByOther reuses the same start-line search. Both scan the files fresh on each call
 * and share only the mark strings, which must match the logger's line format.
 */
#include "service/status/StatusLogs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <system_error>

#include "shared/CommunicationChannel.h"
#include "shared/LogFiles.h"
#include "shared/MachineSettings.h"

namespace {

// lastErrors keeps this many lines, the latest ones.
constexpr std::size_t kErrorLines = 3;
constexpr const char* kErrorMark = ": [E] ";
// A start line carries this text after its timestamp and ends with the process id.
constexpr const char* kStartMark = ": [I] Service version ";

// getline leaves a trailing '\r' when a CRLF file is read without translation, and endsWith on a
// start line would then miss.
std::string withoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

bool contains(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

bool endsWith(const std::string& line, const std::string& end) {
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

struct Newest {
    std::filesystem::path path;
    std::filesystem::file_time_type written{};
};

// Log files are "<date>-<time>-<Service|Provider><counter>.log".
bool isLogOf(const std::filesystem::path& path, const std::string& kind) {
    // Needs the .log extension and "-<kind>" anywhere in the name, so "...-Service3.log" is a
    // Service log and not a Provider one.
    const std::string name = path.filename().string();
    return path.extension() == ".log" && name.find("-" + kind) != std::string::npos;
}

// Latest write time wins; on a tie the later name, whose counter is higher.
void keepNewer(std::optional<Newest>& newest, const std::filesystem::directory_entry& entry,
               std::filesystem::file_time_type written) {
    if (!newest || written > newest->written ||
        (written == newest->written && entry.path().filename() > newest->path.filename())) {
        newest = Newest{entry.path(), written};
    }
}

// "YYYY-MM-DD hh:mm:ss UTC", from the logger's own "YYYYMMDD-hhmmss".
std::string formatUtc(std::filesystem::file_time_type written) {
    using namespace std::chrono;
    // Turns the file clock into system time, then into 100-nanosecond ticks for
    // LogFiles::formatTimestamp. The substrings take year, month and day at 0, 4 and 6, then skip
    // the '-' at 8 to take hour, minute and second at 9, 11 and 13.
    const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(
        file_clock::to_sys(written).time_since_epoch());
    const std::string stamp = LogFiles::formatTimestamp(ticks.count());
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) +
           ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + " UTC";
}

// No file found gives no facts, which the report prints as "none".
std::optional<LogFileFacts> describe(const std::optional<Newest>& newest) {
    if (!newest) {
        return std::nullopt;
    }
    return LogFileFacts{newest->path.filename().string(), formatUtc(newest->written)};
}

// Reads the whole file and keeps only the last kErrorLines lines holding kErrorMark, oldest first.
// With five error lines, the deque ends holding the third to the fifth. A file that cannot be
// opened yields none.
std::vector<std::string> lastErrors(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::deque<std::string> errors;
    for (std::string line; std::getline(stream, line);) {
        line = withoutCarriageReturn(std::move(line));
        if (line.find(kErrorMark) == std::string::npos) {
            continue;
        }
        errors.push_back(line);
        if (errors.size() > kErrorLines) {
            errors.pop_front();
        }
    }
    return {errors.begin(), errors.end()};
}

// The service log in which process `processId` logged its start ("Service version <v> starting,
// process <id>"). Names begin with the time they were opened: of a process id that came back, the
// newest start wins.
std::optional<std::filesystem::path> processLog(const std::filesystem::path& folder, unsigned long processId) {
    std::error_code error;
    std::vector<std::filesystem::path> logs;
    // A folder that cannot be listed sets `error` and gives an empty loop, so the search finds
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (isLogOf(entry.path(), "Service")) {
            logs.push_back(entry.path());
        }
    }
    // Names begin with their opening time, so ascending order is oldest first, and the reverse
    // walk below meets the newest file first.
    std::sort(logs.begin(), logs.end());
    // Matched at the line's end, so process 12 does not match a line ending in "process 123": the
    // character before "12" there is "1", not a space.
    const std::string startEnd = " starting, process " + std::to_string(processId);
    for (auto path = logs.rbegin(); path != logs.rend(); ++path) {
        std::ifstream stream(*path);
        for (std::string line; std::getline(stream, line);) {
            line = withoutCarriageReturn(std::move(line));
            if (contains(line, kStartMark) && endsWith(line, startEnd)) {
                return *path;
            }
        }
    }
    return std::nullopt;
}

// The value a setting's start line shows: "<name>: <value> (<source>)", or
// "<name> from <source> is not valid: using <value>".
std::optional<std::string> startedValue(const std::string& line, const std::string& name) {
    // For example, "...: [I] <name>: COM3 (<source>)" yields "COM3". rfind takes the last " (",
    // and end >= from rejects a " (" that lies before the value.
    const std::string valid = ": [I] " + name + ": ";
    const std::string invalid = ": [E] " + name + " from ";
    const std::string invalidEnd = " is not valid: using ";
    if (const auto at = line.find(valid); at != std::string::npos) {
        const auto from = at + valid.size();
        const auto end = line.rfind(" (");
        if (end != std::string::npos && end >= from) {
            return line.substr(from, end - from);
        }
    } else if (line.find(invalid) != std::string::npos) {
        // For example, "...: [E] <name> from <source> is not valid: using none" yields "none",
        // everything after the last such phrase.
        if (const auto at = line.rfind(invalidEnd); at != std::string::npos) {
            return line.substr(at + invalidEnd.size());
        }
    }
    return std::nullopt;
}

// What a process said in its own log after its start: its settings and its pipe's name.
struct ProcessLines {
    StartedSettings started;
    bool pipeNameTaken = false;
};

// Walks the file once. `ours` is true only between a start line of `processId` and the next start
// line of any process. Each matching start clears what was gathered, so a process id that logged
// twice in one file keeps only its latest run.
ProcessLines readProcessLines(const std::filesystem::path& file, unsigned long processId) {
    const std::string startEnd = " starting, process " + std::to_string(processId);
    const std::string takenMark = std::string(": [E] Pipe ") + CommunicationChannel::kServicePipeName + " already exists";
    const std::string freeMark = std::string(": [I] Pipe ") + CommunicationChannel::kServicePipeName + " is free again";
    ProcessLines said;
    std::ifstream stream(file);
    bool ours = false;
    for (std::string line; std::getline(stream, line);) {
        line = withoutCarriageReturn(std::move(line));
        if (contains(line, kStartMark)) {
            ours = endsWith(line, startEnd);
            if (ours) {
                said = {};
            }
        } else if (!ours) {
            continue;
        } else if (contains(line, takenMark)) {
            said.pipeNameTaken = true;
        } else if (contains(line, freeMark)) {
            said.pipeNameTaken = false;
        } else if (auto port = startedValue(line, MachineSettings::kSerialPort)) {
            said.started.serialPort = std::move(port);
        } else if (auto level = startedValue(line, MachineSettings::kEventLogLevel)) {
            said.started.eventLogLevel = std::move(level);
        } else if (auto readers = startedValue(line, MachineSettings::kNfcReaders)) {
            said.started.nfcReaders = std::move(readers);
        }
    }
    return said;
}

}  // namespace

// Lists and searches the folder on each call, separately from gatherLogFacts.
std::optional<bool> pipeNameTakenByOther(const std::filesystem::path& folder, unsigned long processId) {
    const auto file = processLog(folder, processId);
    if (!file) {
        return std::nullopt;
    }
    return readProcessLines(*file, processId).pipeNameTaken;
}

LogFacts gatherLogFacts(const std::filesystem::path& folder, unsigned long serviceProcess) {
    LogFacts facts;
    facts.folder = folder.string();
    std::error_code error;
    // A missing folder, or one whose check fails, leaves only folder and folderExists set.
    facts.folderExists = std::filesystem::is_directory(folder, error);
    if (!facts.folderExists) {
        return facts;
    }
    std::optional<Newest> service;
    std::optional<Newest> provider;
    std::optional<Newest> command;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code entryError;
        // Entries that are not files, or whose write time cannot be read, are passed over without
        // ending the scan.
        if (!entry.is_regular_file(entryError)) {
            continue;
        }
        const auto written = entry.last_write_time(entryError);
        if (entryError) {
            continue;
        }
        if (isLogOf(entry.path(), "Service")) {
            keepNewer(service, entry, written);
        } else if (isLogOf(entry.path(), "Provider")) {
            keepNewer(provider, entry, written);
        } else if (isLogOf(entry.path(), "Command")) {
            keepNewer(command, entry, written);
        }
    }
    facts.newestService = describe(service);
    facts.newestProvider = describe(provider);
    facts.newestCommand = describe(command);
    // With no running process, the newest service log stands for the last run and its errors are
    // shown.
    if (serviceProcess == 0) {
        if (service) {
            facts.lastServiceErrors = lastErrors(service->path);
        }
        return facts;
    }
    // A running process whose start is in no log leaves runningService, started and the errors
    // empty, so no other log's errors are taken for its own.
    const auto running = processLog(folder, serviceProcess);
    if (!running) {
        return facts;
    }
    std::error_code timeError;
    const auto written = std::filesystem::last_write_time(*running, timeError);
    facts.runningService =
        LogFileFacts{running->filename().string(), timeError ? std::string("unknown") : formatUtc(written)};
    facts.started = readProcessLines(*running, serviceProcess).started;
    facts.lastServiceErrors = lastErrors(*running);
    return facts;
}
