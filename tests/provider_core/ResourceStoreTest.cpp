/*
 * Tests path lookups in the resource store. exists, open and readResource must agree on each path,
 * and a path is normalized by trimming and collapsing slashes before an exact, case-sensitive
 * match.
 */
#include "provider/ResourceStore.h"

#include <gtest/gtest.h>

namespace {

enum class Kind { Missing, Directory, File };

TEST(ResourceStoreTest, FindsEntriesByNormalizedPath) {
    // Slashes at either end and repeated slashes are ignored, but a change of case, a trailing
    // space or a missing extension misses. A directory exists yet cannot be opened, and the empty
    // path and "/" name nothing.
    const std::pair<const char*, Kind> cases[] = {
        {"Resources/NfcLogo.png", Kind::File},
        {"/Resources/NfcLogo.png", Kind::File},
        {"Resources//NfcLogo.png/", Kind::File},
        {"///Resources///NfcLogo.png//", Kind::File},
        {"resources/nfclogo.png", Kind::Missing},
        {"Resources/NfcLogo.png ", Kind::Missing},
        {"Resources/NfcLogo", Kind::Missing},
        {"Resources/Other.png", Kind::Missing},
        {"Resources", Kind::Directory},
        {"/Resources/", Kind::Directory},
        {"", Kind::Missing},
        {"/", Kind::Missing},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(ResourceStore::exists(path), kind != Kind::Missing) << path;
        std::error_code error;
        const auto bytes = ResourceStore::open(path, error);
        const auto copy = readResource(path);
        if (kind == Kind::File) {
            EXPECT_FALSE(error) << path;
            ASSERT_GT(bytes.size(), 8u) << path;
            // A found file must start with the eight-byte PNG signature, and readResource must
            // return the same bytes as open.
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "\x89PNG\r\n\x1a\n") << path;
            EXPECT_EQ(copy, std::vector<std::uint8_t>(bytes.begin(), bytes.end())) << path;
        } else {
            EXPECT_EQ(error, std::errc::no_such_file_or_directory) << path;
            EXPECT_TRUE(bytes.empty()) << path;
            EXPECT_TRUE(copy.empty()) << path;
        }
    }
}

TEST(ResourceStoreTest, NormalizeTrimsAndCollapsesSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a"}, {"/a/", "a"}, {"a//b", "a/b"}, {"a///b", "a/b"}, {"//a//b//c//", "a/b/c"}, {"///", ""},
    };
    for (const auto& [path, normalized] : cases) {
        EXPECT_EQ(ResourceStore::normalize(path), normalized) << path;
    }
}

// A missing path or a directory yields empty bytes and no log line.
TEST(ResourceStoreTest, ReadingAMissingResourceLogsNothing) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(readResource("Resources/Missing.png").empty());
    EXPECT_TRUE(readResource("Resources").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
