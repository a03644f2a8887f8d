#include "service/StatusLogs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class StatusLogsTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("velmora-status-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes a file and dates it `age` before a fixed moment, in whole seconds.
    void write(const std::string& name, const std::string& text, std::chrono::seconds age) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        fs::last_write_time(folder_ / name, base_ - age);
    }

    fs::path folder_;
    // 2026-12-13 08:00:00 UTC.
    const fs::file_time_type base_ = fs::file_time_type::clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::seconds{1797148800}));
};

}  // namespace

TEST_F(StatusLogsTest, NewestLogOfEachKindAndLastThreeErrorsOfTheNewestServiceLog) {
    using std::chrono::seconds;
    write("20261212-070000-Service0.log", "20261212-070000: [E] Old error\r\n", seconds{3600});
    // Newer, though its name sorts first: the write time decides.
    write("20261201-000000-Service0.log",
          "20261213-075900: [I] Opened COM1\r\n"
          "20261213-075901: [E] First\r\n"
          "20261213-075902: [E] Second\r\n"
          "20261213-075903: [I] Provider connected\r\n"
          "20261213-075904: [E] Third\r\n"
          "20261213-075905: [E] Fourth\r\n",
          seconds{0});
    write("20261213-075000-Provider0.log", "20261213-075000: [E] Provider error\r\n", seconds{600});
    write("20261213-070000-Provider1.log", "", seconds{3600});
    write("notes.txt", "[E] not a log\n", seconds{0});
    fs::create_directory(folder_ / "20261213-090000-Service9.log");

    const LogFacts facts = gatherLogFacts(folder_);
    EXPECT_TRUE(facts.folderExists);
    EXPECT_EQ(facts.folder, folder_.string());
    ASSERT_TRUE(facts.newestService);
    EXPECT_EQ(facts.newestService->name, "20261201-000000-Service0.log");
    EXPECT_EQ(facts.newestService->writtenUtc, "2026-12-13 08:00:00 UTC");
    ASSERT_TRUE(facts.newestProvider);
    EXPECT_EQ(facts.newestProvider->name, "20261213-075000-Provider0.log");
    EXPECT_EQ(facts.newestProvider->writtenUtc, "2026-12-13 07:50:00 UTC");
    const std::vector<std::string> expected = {"20261213-075902: [E] Second", "20261213-075904: [E] Third",
                                               "20261213-075905: [E] Fourth"};
    EXPECT_EQ(facts.lastServiceErrors, expected);
}

TEST_F(StatusLogsTest, EqualTimesGoToTheHigherCounter) {
    write("20261213-080000-Service0.log", "20261213-080000: [E] Zero\n", std::chrono::seconds{0});
    write("20261213-080000-Service1.log", "20261213-080000: [I] One\n", std::chrono::seconds{0});
    const LogFacts facts = gatherLogFacts(folder_);
    ASSERT_TRUE(facts.newestService);
    EXPECT_EQ(facts.newestService->name, "20261213-080000-Service1.log");
    EXPECT_TRUE(facts.lastServiceErrors.empty());
    EXPECT_FALSE(facts.newestProvider);
}

TEST_F(StatusLogsTest, MissingFolderHasNoLogs) {
    const LogFacts facts = gatherLogFacts(folder_ / "absent");
    EXPECT_FALSE(facts.folderExists);
    EXPECT_FALSE(facts.newestService);
    EXPECT_FALSE(facts.newestProvider);
}
