#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// File naming and clean-up rules of the log folder, apart from the logger so that tests can
// run them on a folder and a clock of their own.
namespace LogFiles {

// Log files whose last write is more than this long ago are deleted when a log is opened.
inline constexpr std::chrono::seconds kLogRetention{604800};

// "YYYYMMDD-hhmmss" in UTC for a time in 100-ns units since 1970-01-01 UTC.
std::string formatTimestamp(std::int64_t ticksSince1970);

// True for the names the logger gives its files: "YYYYMMDD-hhmmss-<letters><counter>.log".
bool isLogFileName(const std::string& name);

// Deletes our own log files directly in `folder` (log file names, plain files: never a link,
// junction or folder, never anything below) last written more than kLogRetention before `now`.
// Entries that cannot be examined or deleted are skipped.
void removeExpired(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// folder / (baseName + counter + ".log") for the smallest counter from 0 at which nothing
// exists, whatever kind of entry it is.
std::filesystem::path freeLogPath(const std::filesystem::path& folder, const std::string& baseName);

}  // namespace LogFiles
