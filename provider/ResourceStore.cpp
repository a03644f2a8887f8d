/*
 * Serves files compiled into the module from a fixed map of normalized paths to byte ranges. Every
 * lookup normalizes the caller's path first. Directories are entries without bytes, so exists
 * finds them but open refuses them. readResource copies a file's bytes out.
 */
#include "provider/ResourceStore.h"

#include <map>

// Generated at build time from our own drawing script.
extern const std::uint8_t kNfcLogoPng[];
extern const std::size_t kNfcLogoPngSize;

namespace {

struct Entry {
    // Marks an entry that exists but has no bytes to open.
    bool directory = false;
    std::span<const std::uint8_t> bytes;
};

const std::map<std::string, Entry, std::less<>>& entries() {
    static const std::map<std::string, Entry, std::less<>> store{
        {"Resources", Entry{true, {}}},
        {"Resources/NfcLogo.png", Entry{false, {kNfcLogoPng, kNfcLogoPngSize}}},
    };
    return store;
}

const Entry* find(std::string_view path) {
    // Normalizing first means "/Resources//NfcLogo.png/" finds the same entry as
    // "Resources/NfcLogo.png".
    const auto found = entries().find(ResourceStore::normalize(path));
    return found == entries().end() ? nullptr : &found->second;
}

}  // namespace

bool ResourceStore::exists(std::string_view path) {
    return find(path) != nullptr;
}

std::span<const std::uint8_t> ResourceStore::open(std::string_view path, std::error_code& error) {
    const Entry* entry = find(path);
    if (entry == nullptr || entry->directory) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    // Cleared so that a caller reusing an error_code sees success.
    error.clear();
    return entry->bytes;
}

std::string ResourceStore::normalize(std::string_view path) {
    const auto first = path.find_first_not_of('/');
    // An empty path, or one made only of slashes, becomes the empty string, which names no entry.
    if (first == std::string_view::npos) {
        return {};
    }
    // Trims to the span from the first to the last non-slash character: "//a//b/" becomes "a//b".
    path = path.substr(first, path.find_last_not_of('/') - first + 1);
    std::string result;
    result.reserve(path.size());
    for (const char character : path) {
        // The trimmed path starts with a non-slash, so result already holds a character when the
        // first '/' arrives. Repeats are skipped, and "a//b" becomes "a/b".
        if (character != '/' || result.back() != '/') {
            result += character;
        }
    }
    return result;
}

std::vector<std::uint8_t> readResource(std::string_view path) {
    // Checked first, so a missing path returns empty without ever calling open.
    if (!ResourceStore::exists(path)) {
        return {};
    }
    // A directory exists but opens as nothing; its empty range makes an empty copy.
    std::error_code error;
    const auto bytes = ResourceStore::open(path, error);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
