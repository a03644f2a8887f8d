#include "shared/LogFiles.h"

#include <cstdio>
#include <system_error>

namespace LogFiles {

std::string formatTimestamp(std::int64_t ticksSince1970) {
    using namespace std::chrono;
    const sys_seconds seconds{duration_cast<std::chrono::seconds>(duration<std::int64_t, std::ratio<1, 10000000>>(
        ticksSince1970))};
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04i%02i%02i-%02i%02i%02i", static_cast<int>(date.year()),
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

void removeExpired(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return;
    }
    fs::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    // A file that cannot be read or deleted (in use, access denied, gone meanwhile) is skipped:
    // logging must go on whatever the folder holds.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return;
        }
        std::error_code entryError;
        if (it->is_directory(entryError)) {
            continue;
        }
        const auto written = it->last_write_time(entryError);
        if (entryError) {
            continue;
        }
        if (now - written > kLogRetention) {
            fs::remove(it->path(), entryError);
        }
    }
}

std::filesystem::path freeLogPath(const std::filesystem::path& folder, const std::string& baseName) {
    for (unsigned long counter = 0;; ++counter) {
        auto candidate = folder / (baseName + std::to_string(counter) + ".log");
        std::error_code error;
        const auto status = std::filesystem::symlink_status(candidate, error);
        // Anything that exists takes the name. A candidate that cannot be examined at all is
        // returned as it is: its open fails and the next log line tries again.
        if (status.type() == std::filesystem::file_type::not_found || error) {
            return candidate;
        }
    }
}

}  // namespace LogFiles
