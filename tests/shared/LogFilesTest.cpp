#include "shared/LogFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class LogFolderTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("velmora-logfiles-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path touch(const std::string& name) const {
        const auto path = folder_ / name;
        std::ofstream(path) << "x";
        return path;
    }

    fs::path folder_;
};

}  // namespace

TEST(LogFiles, TimestampIsUtcCalendarTime) {
    EXPECT_EQ(LogFiles::formatTimestamp(17965473700000000), "20261206-085610");
    // The last tick of a leap day: truncated to whole seconds, never rounded up.
    EXPECT_EQ(LogFiles::formatTimestamp(9518687999999999), "20000229-235959");
    EXPECT_EQ(LogFiles::formatTimestamp(0), "19700101-000000");
}

TEST_F(LogFolderTest, CounterTakesTheFirstFreeName) {
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service0.log");
    touch("20261206-085610-Service0.log");
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service1.log");
    // A folder of that name takes the name as well.
    fs::create_directory(folder_ / "20261206-085610-Service1.log");
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service2.log");
    // Another log name in the same second starts at 0 again.
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Provider"), folder_ / "20261206-085610-Provider0.log");
}

TEST_F(LogFolderTest, CleanupDeletesEveryFileOlderThanSevenDays) {
    // Whole seconds, so that Windows' 100-ns file times store every test time exactly.
    const auto now = std::chrono::time_point_cast<fs::file_time_type::duration>(
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()));
    const auto sevenDays = std::chrono::duration_cast<fs::file_time_type::duration>(LogFiles::kLogRetention);
    const std::chrono::seconds second{1};

    struct Case {
        const char* name;
        fs::file_time_type written;
        bool kept;
    };
    const Case cases[] = {
        {"20261101-000000-Service0.log", now - sevenDays - second, false},
        {"20261101-000000-Provider0.log", now - sevenDays - second, false},  // the other deliverable's log
        {"notes.txt", now - sevenDays - second, false},                     // any file, whatever its name
        {"20261201-000000-Service0.log", now - sevenDays, true},            // exactly seven days old
        {"recent.log", now - second, true},
    };
    for (const auto& c : cases) {
        fs::last_write_time(touch(c.name), c.written);
    }
    fs::create_directory(folder_ / "old-folder");
    // Wine's C runtime cannot set a folder's time; there the folder is merely new.
    std::error_code ignored;
    fs::last_write_time(folder_ / "old-folder", now - sevenDays * 4, ignored);

    LogFiles::removeExpired(folder_, now);

    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder_ / c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(folder_ / "old-folder"));
}

TEST_F(LogFolderTest, CleanupOfAMissingFolderDoesNothing) {
    fs::remove_all(folder_);
    LogFiles::removeExpired(folder_, fs::file_time_type::clock::now());
    EXPECT_FALSE(fs::exists(folder_));
}
