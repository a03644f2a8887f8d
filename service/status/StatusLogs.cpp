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

namespace {

constexpr std::size_t kErrorLines = 3;
constexpr const char* kErrorMark = ": [E] ";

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
    const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(
        file_clock::to_sys(written).time_since_epoch());
    const std::string stamp = LogFiles::formatTimestamp(ticks.count());
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) +
           ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + " UTC";
}

std::optional<LogFileFacts> describe(const std::optional<Newest>& newest) {
    if (!newest) {
        return std::nullopt;
    }
    return LogFileFacts{newest->path.filename().string(), formatUtc(newest->written)};
}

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

}  // namespace

std::optional<bool> pipeNameTakenByOther(const std::filesystem::path& folder, unsigned long processId) {
    const std::string startMark = ": [I] Service version ";
    const std::string startEnd = " starting, process " + std::to_string(processId);
    const std::string takenMark = std::string(": [E] Pipe ") + CommunicationChannel::kServicePipeName + " already exists";
    const std::string freeMark = std::string(": [I] Pipe ") + CommunicationChannel::kServicePipeName + " is free again";
    std::error_code error;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (isLogOf(entry.path(), "Service")) {
            logs.push_back(entry.path());
        }
    }
    // Names begin with the time they were opened: the newest start of a reused process id wins.
    std::sort(logs.begin(), logs.end());
    std::optional<bool> taken;
    for (const auto& path : logs) {
        std::ifstream stream(path);
        bool ours = false;
        for (std::string line; std::getline(stream, line);) {
            line = withoutCarriageReturn(std::move(line));
            if (contains(line, startMark)) {
                ours = endsWith(line, startEnd);
                if (ours) {
                    taken = false;
                }
            } else if (ours && contains(line, takenMark)) {
                taken = true;
            } else if (ours && contains(line, freeMark)) {
                taken = false;
            }
        }
    }
    return taken;
}

LogFacts gatherLogFacts(const std::filesystem::path& folder) {
    LogFacts facts;
    facts.folder = folder.string();
    std::error_code error;
    facts.folderExists = std::filesystem::is_directory(folder, error);
    if (!facts.folderExists) {
        return facts;
    }
    std::optional<Newest> service;
    std::optional<Newest> provider;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code entryError;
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
        }
    }
    facts.newestService = describe(service);
    facts.newestProvider = describe(provider);
    if (service) {
        facts.lastServiceErrors = lastErrors(service->path);
    }
    return facts;
}
