#include "shared/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include "shared/EventLog.h"
#include "shared/LogFiles.h"
#include "shared/LogFolder.h"
#include "shared/LogPlatform.h"
#include "shared/SystemClock.h"

namespace {

struct LogState {
    std::mutex lock;  // serializes whole lines and the one-time open
    std::string name;
    std::ofstream stream;
    // Set for the rest of the process when the log folder failed the ownership or link rules.
    bool folderRefused = false;
    // While set, the folder's refusal is kept in heldRefusal instead of being reported.
    bool holdEvents = false;
    std::string heldRefusal;
};

std::atomic<Log::ErrorFilter> errorFilter{nullptr};
std::atomic<Log::Console> console{Log::Console::allOnStandardOutput};

// Never destroyed: threads that run until the process ends (pipes, readers) may log while
// static destructors run. Every line is flushed, so nothing is lost when the process ends.
LogState& state() {
    static LogState* instance = new LogState;
    return *instance;
}

std::string formatMessage(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string message(static_cast<size_t>(length), '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, args);
    return message;
}

}  // namespace

void Log::init(const std::string& name) {
    start(name, false);
}

void Log::initHoldingEvents(const std::string& name) {
    start(name, true);
}

void Log::reportHeldEvents() {
    std::string refusal;
    {
        std::lock_guard guard(state().lock);
        state().holdEvents = false;
        refusal.swap(state().heldRefusal);
    }
    if (!refusal.empty()) {
        EventLog::report(EventLog::Event::logFolderRefused, {refusal});
    }
}

void Log::start(const std::string& name, bool holdEvents) {
    {
        std::lock_guard guard(state().lock);
        state().name = name;
        state().holdEvents = holdEvents;
        open();
    }
    debug("Exe: %s", executablePath().c_str());
    debug("Binary: %s", modulePath().c_str());
    debug("Log path: %s", folder().string().c_str());
}

void Log::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    write(message, 'I');
}

void Log::error(const char* format, ...) {
    if (const ErrorFilter filter = errorFilter.load(); filter != nullptr && !filter()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    write(message, 'E');
}

void Log::setErrorFilter(ErrorFilter filter) {
    errorFilter.store(filter);
}

void Log::setConsole(Console setting) {
    console.store(setting);
}

namespace {

const std::vector<std::string>& folderParts() {
    static const std::vector<std::string> parts = {"Velmora", "CredentialProvider", "Logs"};
    return parts;
}

}  // namespace

std::filesystem::path Log::folder() {
    auto path = LogPlatform::commonAppDataFolder();
    for (const auto& part : folderParts()) {
        path /= part;
    }
    return path;
}

void Log::protectFolders() {
    LogPlatform::FolderFileSystem fileSystem;
    const LogFolder::Protection protection =
        LogFolder::protectExisting(LogPlatform::commonAppDataFolder(), folderParts(), fileSystem);
    for (const auto& folder : protection.protectedFolders) {
        info("Log folder %s was open to others: now only LocalSystem and Administrators may use it",
             folder.string().c_str());
    }
    for (const auto& folder : protection.failedFolders) {
        error("Could not protect the log folder %s", folder.string().c_str());
    }
}

void Log::write(const std::string& message, char level) {
    const std::string core = std::string("[") + level + "] " + message;
    std::lock_guard guard(state().lock);
    open();
    const bool toError = level == 'E' && console.load() == Console::errorsOnStandardError;
    (toError ? std::cerr : std::cout) << core << std::endl;
    LogPlatform::debuggerOutput(core + "\n");
    auto& stream = state().stream;
    if (stream.is_open()) {
        stream << LogFiles::formatTimestamp(SystemClock::now()) << ": " << core << std::endl;
    }
}

// Runs with the state lock held. A failed open leaves the stream closed; the next line retries,
// unless the folder was refused: then no file is ever written and nothing is cleaned up, and the
// reason goes to the debugger output alone, once.
void Log::open() {
    auto& current = state();
    if (current.stream.is_open() || current.folderRefused) {
        return;
    }
    LogPlatform::FolderFileSystem fileSystem;
    std::string reason;
    switch (LogFolder::prepare(LogPlatform::commonAppDataFolder(), folderParts(), fileSystem, reason)) {
    case LogFolder::Result::ready:
        break;
    case LogFolder::Result::refused:
        current.folderRefused = true;
        LogPlatform::debuggerOutput("[E] No log file: " + reason + "\n");
        if (current.holdEvents) {
            current.heldRefusal = reason;
        } else {
            EventLog::report(EventLog::Event::logFolderRefused, {reason});
        }
        return;
    case LogFolder::Result::failed:
        return;
    }
    const auto logFolder = folder();
    LogFiles::removeExpired(logFolder, std::filesystem::file_time_type::clock::now());
    const auto path = LogFiles::freeLogPath(
        logFolder, LogFiles::formatTimestamp(SystemClock::now()) + "-" + current.name);
    current.stream.open(path, std::ios::out | std::ios::trunc);
}

std::string executablePath() {
    return LogPlatform::executablePath();
}

std::string modulePath() {
    return LogPlatform::modulePath();
}

std::filesystem::path moduleDirectory() {
    return LogPlatform::moduleFile().parent_path();
}
