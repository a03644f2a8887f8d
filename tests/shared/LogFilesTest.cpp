/*
 * Tests the log file helpers against a scratch folder: timestamp formatting in UTC, picking the
 * first free counted name, recognising the names the logger writes, and deleting expired logs.
 * LogFolderTest gives each test its own empty folder under the temp directory, named after the
 * test, and removes it afterwards; touch writes a one-byte file there. The cleanup tests set file
 * times explicitly and pass now into removeExpired, so their results do not depend on when the
 * test runs.
 */
#include "shared/LogFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class LogFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the test keeps tests from sharing one, and any leftover from an
        // earlier run is removed first.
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
    // The argument counts 100-ns ticks since 1970-01-01 UTC: 17965473700000000 ticks are
    // 1796547370 seconds, which is 2026-12-06 08:56:10.
    EXPECT_EQ(LogFiles::formatTimestamp(17965473700000000), "20261206-085610");
    // The last tick of a leap day: truncated to whole seconds, never rounded up.
    EXPECT_EQ(LogFiles::formatTimestamp(9518687999999999), "20000229-235959");
    EXPECT_EQ(LogFiles::formatTimestamp(0), "19700101-000000");
}

TEST_F(LogFolderTest, CounterTakesTheFirstFreeName) {
    // The counter starts at 0, and any name that already exists, whether as a file or as a folder,
    // is skipped.
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service0.log");
    touch("20261206-085610-Service0.log");
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service1.log");
    // A folder of that name takes the name as well.
    fs::create_directory(folder_ / "20261206-085610-Service1.log");
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Service"), folder_ / "20261206-085610-Service2.log");
    // Another log name in the same second starts at 0 again.
    EXPECT_EQ(LogFiles::freeLogPath(folder_, "20261206-085610-Provider"), folder_ / "20261206-085610-Provider0.log");
}

// A name belongs to the logger only in the form date-time-name-counter.log: an eight-digit date, a
// dash, a six-digit time, a dash, a name without spaces that may be empty, a counter of digits,
// and nothing after .log.
TEST(LogFiles, LogFileNamesAreOnlyTheLoggersOwn) {
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"20261206-085610-Service0.log", true},
        {"20261206-085610-Provider12.log", true},
        {"20261206-085610-0.log", true},  // a line logged before the log had its name
        {"notes.txt", false},
        {"recent.log", false},
        {"20261206-085610-Service.log", false},  // no counter
        {"20261206-085610-Service0.log.bak", false},
        {"x20261206-085610-Service0.log", false},
        {"2026120-085610-Service0.log", false},
        {"20261206-08561-Service0.log", false},
        {"20261206_085610-Service0.log", false},
        {"20261206-085610-Ser vice0.log", false},
        {"20261206-085610-Service0x.log", false},
        {"20261206-085610-.log", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFiles::isLogFileName(c.name), c.ours) << c.name;
    }
}

TEST_F(LogFolderTest, CleanupDeletesOnlyOurOwnLogsOlderThanSevenDays) {
    // Whole seconds, so that Windows' 100-ns file times store every test time exactly.
    const auto now = std::chrono::time_point_cast<fs::file_time_type::duration>(
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()));
    // The retention is converted to the file clock's own duration so it can be subtracted from
    // file times.
    const auto sevenDays = std::chrono::duration_cast<fs::file_time_type::duration>(LogFiles::kLogRetention);
    const std::chrono::seconds second{1};

    struct Case {
        const char* name;
        fs::file_time_type written;
        bool kept;
    };
    // A file exactly seven days old is kept and one a second older is deleted, so only files
    // strictly older than the retention go. All three name forms the logger writes are deleted,
    // and other names never are.
    const Case cases[] = {
        {"20261101-000000-Service0.log", now - sevenDays - second, false},
        {"20261101-000000-Provider0.log", now - sevenDays - second, false},  // the other deliverable's log
        {"20261101-000000-0.log", now - sevenDays - second, false},
        {"notes.txt", now - sevenDays - second, true},  // someone else's file, however old
        {"20261101-000000-Service0.log.txt", now - sevenDays - second, true},
        {"20261201-000000-Service0.log", now - sevenDays, true},  // exactly seven days old
        {"20261212-000000-Service3.log", now - second, true},
    };
    for (const auto& c : cases) {
        fs::last_write_time(touch(c.name), c.written);
    }
    // Nothing below the folder is touched, not even an old log in a folder named like one.
    fs::create_directories(folder_ / "20261101-000000-Service9.log");
    fs::last_write_time(touch("20261101-000000-Service9.log/20261101-000000-Service0.log"), now - sevenDays * 2);
    // Wine's C runtime cannot set a folder's time; there the folder is merely new.
    std::error_code ignored;
    // Any error is dropped so the test goes on where a folder's time cannot be set.
    fs::last_write_time(folder_ / "20261101-000000-Service9.log", now - sevenDays * 4, ignored);

    // Passing now means age is measured against the same instant the file times were set from.
    LogFiles::removeExpired(folder_, now);

    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder_ / c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(fs::exists(folder_ / "20261101-000000-Service9.log/20261101-000000-Service0.log"));
}

// Links named like old logs point at a file and at a folder that hold old logs themselves. Cleanup
// must delete neither the links nor anything they point at.
TEST_F(LogFolderTest, CleanupLeavesLinksAndWhatTheyPointAtAlone) {
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - std::chrono::duration_cast<fs::file_time_type::duration>(LogFiles::kLogRetention) * 2;
    const auto outside = folder_ / "outside";
    fs::create_directories(outside / "sub");
    fs::last_write_time(touch("outside/20261101-000000-Service0.log"), old);
    fs::last_write_time(touch("outside/sub/20261101-000000-Service1.log"), old);
    const auto logs = folder_ / "Logs";
    fs::create_directory(logs);
    std::error_code error;
    fs::create_symlink(outside / "20261101-000000-Service0.log", logs / "20261101-000000-Service5.log", error);
    if (error) {
        GTEST_SKIP() << "no symbolic links on this file system; the installation test shows links under Wine";
    }
    fs::create_directory_symlink(outside / "sub", logs / "20261101-000000-Service6.log");

    LogFiles::removeExpired(logs, now);

    EXPECT_TRUE(fs::is_symlink(logs / "20261101-000000-Service5.log"));
    EXPECT_TRUE(fs::is_symlink(logs / "20261101-000000-Service6.log"));
    EXPECT_TRUE(fs::exists(outside / "20261101-000000-Service0.log"));
    EXPECT_TRUE(fs::exists(outside / "sub/20261101-000000-Service1.log"));
}

// A folder that is gone must neither make cleanup throw nor be created again by it.
TEST_F(LogFolderTest, CleanupOfAMissingFolderDoesNothing) {
    fs::remove_all(folder_);
    LogFiles::removeExpired(folder_, fs::file_time_type::clock::now());
    EXPECT_FALSE(fs::exists(folder_));
}
