#include "service/status/StatusLogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

    const LogFacts facts = gatherLogFacts(folder_, 0);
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
    const LogFacts facts = gatherLogFacts(folder_, 0);
    ASSERT_TRUE(facts.newestService);
    EXPECT_EQ(facts.newestService->name, "20261213-080000-Service1.log");
    EXPECT_TRUE(facts.lastServiceErrors.empty());
    EXPECT_FALSE(facts.newestProvider);
}

TEST_F(StatusLogsTest, MissingFolderHasNoLogs) {
    const LogFacts facts = gatherLogFacts(folder_ / "absent", 0);
    EXPECT_FALSE(facts.folderExists);
    EXPECT_FALSE(facts.newestService);
    EXPECT_FALSE(facts.newestProvider);
}

// Whether the service's own process last said another program holds its pipe's name: only lines
// after that process's start line count, across the folder's service logs.
TEST_F(StatusLogsTest, PipeNameTakenIsReadFromTheProcessesOwnLinesAfterItsStart) {
    using std::chrono::seconds;
    const std::string taken =
        "[E] Pipe \\\\.\\pipe\\VelmoraCredentialService already exists, serving nobody until it is free\n";
    const std::string free = "[I] Pipe \\\\.\\pipe\\VelmoraCredentialService is free again, serving it\n";
    const std::string start = "[I] Service version 1.0.0 starting, process ";
    // An earlier run of another process took nothing; a -register run in between logs no start.
    write("20261213-070000-Service0.log", "20261213-070000: " + start + "10\r\n20261213-070001: " + taken,
          seconds{3600});
    write("20261213-071000-Service0.log", "20261213-071000: [I] Registered velmora_credential_service\n",
          seconds{3000});
    write("20261213-072000-Service0.log",
          "20261213-072000: " + start + "20\n20261213-072001: " + taken + "20261213-072002: " + free, seconds{2000});
    write("20261213-073000-Service0.log", "20261213-073000: " + start + "30\n20261213-073001: " + taken,
          seconds{1000});
    write("20261213-074000-Service0.log", "20261213-074000: " + start + "40\r\n20261213-074001: [I] Opened COM1\r\n",
          seconds{500});
    // Process ids come back: the newest start of 50 is the one that counts.
    write("20261213-075000-Service0.log", "20261213-075000: " + start + "50\n20261213-075001: " + taken, seconds{400});
    write("20261213-075500-Service0.log", "20261213-075500: " + start + "50\n", seconds{100});
    write("20261213-075800-Provider0.log", "20261213-075800: " + start + "60\n20261213-075801: " + taken, seconds{50});

    // Process 1 must not match the start line of process 10 by its prefix.
    const struct {
        unsigned long process;
        std::optional<bool> taken;
    } cases[] = {{10, true}, {20, false}, {30, true}, {40, false}, {50, false}, {1, std::nullopt},
                 {2, std::nullopt}, {60, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(pipeNameTakenByOther(folder_, c.process), c.taken) << "process " << c.process;
    }
    EXPECT_EQ(pipeNameTakenByOther(folder_ / "missing", 10), std::nullopt);
}

// The running service's own log, found by its process's start line: not a newer service log of
// another process, not a command's log; its settings as it logged them at its start.
TEST_F(StatusLogsTest, RunningServiceIsReadFromTheLogOfItsOwnProcess) {
    using std::chrono::seconds;
    const std::string start = ": [I] Service version 1.0.0 starting, process ";
    write("20261213-070000-Service0.log",
          "20261213-070000" + start + "42\r\n"
          "20261213-070000: [I] SerialPort: COM3 (Group Policy)\r\n"
          "20261213-070000: [I] EventLogLevel: errors and accepted cards (local setting)\r\n"
          "20261213-070500: [E] Card key not set: V2 card ignored\r\n",
          seconds{600});
    // Started by hand after the service, so newer; and an option's own log, newer still.
    write("20261213-074000-Service0.log", "20261213-074000: [E] Failed to run service\r\n", seconds{300});
    write("20261213-075000-Command0.log",
          "20261213-075000: [E] Card key refused: it must be the base64 of exactly 32 bytes\r\n", seconds{0});

    LogFacts facts = gatherLogFacts(folder_, 42);
    ASSERT_TRUE(facts.runningService);
    EXPECT_EQ(facts.runningService->name, "20261213-070000-Service0.log");
    EXPECT_EQ(facts.runningService->writtenUtc, "2026-12-13 07:50:00 UTC");
    EXPECT_EQ(facts.lastServiceErrors, std::vector<std::string>{"20261213-070500: [E] Card key not set: V2 card ignored"});
    EXPECT_EQ(facts.started.serialPort, "COM3");
    EXPECT_EQ(facts.started.eventLogLevel, "errors and accepted cards");
    ASSERT_TRUE(facts.newestService);
    EXPECT_EQ(facts.newestService->name, "20261213-074000-Service0.log");
    ASSERT_TRUE(facts.newestCommand);
    EXPECT_EQ(facts.newestCommand->name, "20261213-075000-Command0.log");

    // Not running: the newest service log is its last run's.
    facts = gatherLogFacts(folder_, 0);
    EXPECT_FALSE(facts.runningService);
    EXPECT_EQ(facts.lastServiceErrors, std::vector<std::string>{"20261213-074000: [E] Failed to run service"});

    // No log holds the running process's start: nothing of another process is shown as its.
    facts = gatherLogFacts(folder_, 4);
    EXPECT_FALSE(facts.runningService);
    EXPECT_TRUE(facts.lastServiceErrors.empty());
    EXPECT_FALSE(facts.started.serialPort);
}

// Each form of the settings' start lines, and a log of a version that logged none.
TEST_F(StatusLogsTest, SettingsAsTheServiceLoggedThemAtItsStart) {
    const struct {
        const char* lines;
        std::optional<std::string> serialPort;
        std::optional<std::string> eventLogLevel;
        std::optional<std::string> nfcReaders = std::nullopt;
    } cases[] = {
        {"[I] SerialPort: COM12 (local setting)\n[I] EventLogLevel: errors (default)\n"
         "[I] NfcReaders: names containing \"PICC (2)\" (local setting)\n",
         "COM12", "errors", "names containing \"PICC (2)\""},
        {"[I] SerialPort: none (Group Policy)\n", "none", std::nullopt},
        {"[E] SerialPort from local setting is not valid: using COM1\n"
         "[E] EventLogLevel from Group Policy is not valid: using errors\n"
         "[E] NfcReaders from Group Policy is not valid: using all\n", "COM1", "errors", "all"},
        {"[I] Serial reader off: SerialPort is none\n[I] Opened COM1\n", std::nullopt, std::nullopt},
    };
    unsigned long process = 100;
    for (const auto& c : cases) {
        ++process;
        std::string text = "20261213-070000: [I] Service version 1.0.0 starting, process " + std::to_string(process) + "\n";
        std::istringstream lines(c.lines);
        for (std::string line; std::getline(lines, line);) {
            text += "20261213-070001: " + line + "\n";
        }
        write("20261213-07000" + std::to_string(process % 10) + "-Service0.log", text, std::chrono::seconds{0});
        const LogFacts facts = gatherLogFacts(folder_, process);
        EXPECT_EQ(facts.started.serialPort, c.serialPort) << c.lines;
        EXPECT_EQ(facts.started.eventLogLevel, c.eventLogLevel) << c.lines;
        EXPECT_EQ(facts.started.nfcReaders, c.nfcReaders) << c.lines;
    }
}
