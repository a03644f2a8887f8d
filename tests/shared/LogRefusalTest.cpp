#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/LogFiles.h"
#include "tests/support/TextCount.h"

namespace fs = std::filesystem;

// A local user linked the product's data folder elsewhere before the product arrived. The
// logger is process-wide and decides about its folder once, so this program holds this one test.
TEST(LogRefusal, ALinkedDataFolderGetsNoFileAndNoCleanupAndOneDebuggerLine) {
    const auto data = fs::temp_directory_path() / "velmora-log-refusal";
    fs::remove_all(data);
    const auto elsewhere = data / "elsewhere";
    const auto victimLogs = elsewhere / "CredentialProvider" / "Logs";
    fs::create_directories(victimLogs);
    const auto victim = victimLogs / "20261101-000000-Service0.log";
    std::ofstream(victim) << "someone's file";
    fs::last_write_time(victim, fs::file_time_type::clock::now() - LogFiles::kLogRetention * 3);
    fs::create_directory_symlink(elsewhere, data / "Velmora");
    ASSERT_EQ(setenv("VELMORA_DATA_DIR", data.c_str(), 1), 0);

    std::vector<std::vector<std::string>> events;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
        EXPECT_EQ(event, EventLog::Event::logFolderRefused);
        EXPECT_EQ(level, EventLog::Level::error);
        events.push_back(strings);
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Log::init("Service");
    for (int i = 0; i < 5; ++i) {
        Log::info("line %d", i);
    }
    Log::error("an error");
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string debugger = testing::internal::GetCapturedStderr();

    // The lines themselves still reach the console and the debugger output.
    EXPECT_EQ(countOf(console, "[I] line "), 5u);
    EXPECT_EQ(countOf(debugger, "[I] line "), 5u);
    EXPECT_EQ(countOf(console, "[E] an error\n"), 1u);
    // Why there is no file: on the debugger output alone, once.
    const std::string refusal = "[E] No log file: " + (data / "Velmora").string() + " is a link or junction\n";
    EXPECT_EQ(countOf(debugger, refusal), 1u);
    EXPECT_EQ(countOf(console, "No log file"), 0u);
    // And once as an event, with the same reason.
    EventLog::setSinkForTests({});
    EXPECT_EQ(events, (std::vector<std::vector<std::string>>{{(data / "Velmora").string() + " is a link or junction"}}));
    // The link's target holds exactly what it held: nothing written, nothing cleaned up.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
        entries.push_back(entry.path());
    }
    EXPECT_EQ(entries, (std::vector<fs::path>{elsewhere / "CredentialProvider", victimLogs, victim}));
    fs::remove_all(data);
}
