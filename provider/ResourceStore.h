#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Read-only files compiled into the module: the directory "Resources" and the tile's logo
// "Resources/NfcLogo.png". Built on first use (thread-safe) and kept until the process ends.
// Paths compare byte for byte, case-sensitive, after normalize().
class ResourceStore {
public:
    // True if `path` names a file or a directory of the store.
    static bool exists(std::string_view path);

    // The bytes of the file at `path`, valid until the process ends. A path that is not a file
    // (missing, or a directory) gives an empty range and std::errc::no_such_file_or_directory.
    static std::span<const std::uint8_t> open(std::string_view path, std::error_code& error);

    // `path` without leading or trailing "/", and with every run of "/" inside made one.
    static std::string normalize(std::string_view path);
};

// A copy of the file at `path`; empty, without a log line, if the store has no such file.
std::vector<std::uint8_t> readResource(std::string_view path);
