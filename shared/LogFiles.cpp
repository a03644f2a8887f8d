#include "shared/LogFiles.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "shared/LogPlatform.h"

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

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Consumes `count` digits from the front of `rest`.
bool takeDigits(std::string_view& rest, std::size_t count) {
    if (rest.size() < count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!isDigit(rest[i])) {
            return false;
        }
    }
    rest.remove_prefix(count);
    return true;
}

bool takeChar(std::string_view& rest, char c) {
    if (rest.empty() || rest.front() != c) {
        return false;
    }
    rest.remove_prefix(1);
    return true;
}

// The file name when every character is ASCII, as in every name the logger gives; otherwise empty,
// without a conversion that could fail.
std::string asciiFileName(const std::filesystem::path& path) {
    const auto fileName = path.filename();
    std::string name;
    for (const auto c : fileName.native()) {
        if (static_cast<unsigned long>(c) > 0x7F) {
            return {};
        }
        name += static_cast<char>(c);
    }
    return name;
}

}  // namespace

bool isLogFileName(const std::string& name) {
    std::string_view rest = name;
    constexpr std::string_view kExtension = ".log";
    if (!takeDigits(rest, 8) || !takeChar(rest, '-') || !takeDigits(rest, 6) || !takeChar(rest, '-') ||
        rest.size() <= kExtension.size() || rest.substr(rest.size() - kExtension.size()) != kExtension) {
        return false;
    }
    rest.remove_suffix(kExtension.size());
    while (!rest.empty() && isLetter(rest.front())) {
        rest.remove_prefix(1);
    }
    return !rest.empty() && takeDigits(rest, rest.size());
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
        // Only our own files: a name someone else chose, a folder, or a link or junction (whose
        // target is never ours to judge) is left alone.
        if (!isLogFileName(asciiFileName(it->path())) || !LogPlatform::isPlainFile(it->path())) {
            continue;
        }
        std::error_code entryError;
        const auto written = it->last_write_time(entryError);
        if (entryError) {
            continue;
        }
        if (now - written > kLogRetention) {
            LogPlatform::deletePlainFile(it->path());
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
