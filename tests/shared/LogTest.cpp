#include "shared/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::set<fs::path> logFiles() {
    std::set<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Log::folder(), error)) {
        files.insert(entry.path());
    }
    return files;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The logger is process-wide and opens its file once, so its whole life is one test.
TEST(Log, WritesEveryLineToConsoleAndOneFileNamedByTimeNameAndCounter) {
    const auto before = logFiles();

    testing::internal::CaptureStdout();
    Log::debug("never written %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logFiles(), before) << "a debug line must not open the log file";

    testing::internal::CaptureStdout();
    Log::info("Opened COM%i", 1);
    Log::error("Failed to parse credential data");
    Log::info("%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Opened COM1\n[E] Failed to parse credential data\n[I] \n");

    // Logging before init opens a file whose name part is empty; a later init keeps that file.
    Log::init("Service");
    Log::info("after init");

    std::vector<fs::path> created;
    for (const auto& path : logFiles()) {
        if (!before.count(path)) {
            created.push_back(path);
        }
    }
    ASSERT_EQ(created.size(), 1u);
    // The counter is the first free one: another test program logging with no name in the same
    // second (they share one folder under Wine) may hold 0.
    EXPECT_TRUE(std::regex_match(created[0].filename().string(), std::regex(R"(\d{8}-\d{6}-\d+\.log)")))
        << created[0];

    // Many threads at once: every line whole, none lost.
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Log::info("thread %d line %d with some text to widen the window", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    testing::internal::GetCapturedStdout();

    const auto lines = readLines(created[0]);
    ASSERT_EQ(lines.size(), 4u + kThreads * kLines);
    const std::regex lineFormat(R"(\d{8}-\d{6}: \[[IE]\] .*)");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, lineFormat)) << line;
    }
    EXPECT_EQ(lines[0].substr(15), ": [I] Opened COM1");
    EXPECT_EQ(lines[1].substr(15), ": [E] Failed to parse credential data");
    EXPECT_EQ(lines[2].substr(15), ": [I] ");
    EXPECT_EQ(lines[3].substr(15), ": [I] after init");
    const std::regex threadLine(R"(\d{8}-\d{6}: \[I\] thread \d line \d+ with some text to widen the window)");
    for (size_t i = 4; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], threadLine)) << lines[i];
    }
}

TEST(Log, ModulePathsPointAtThisProgram) {
    const fs::path module = modulePath();
    EXPECT_TRUE(fs::exists(module)) << module;
    EXPECT_EQ(module.filename(), fs::path(executablePath()).filename());
    EXPECT_EQ(moduleDirectory(), module.parent_path());
}

namespace {

size_t countLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
        count += at == 0 || text[at - 1] == '\n';
    }
    return count;
}

}  // namespace

// After the test above, which needs the log file unopened at its start.
TEST(Log, ConsoleSettingPutsErrorLinesOnStandardErrorAndTheRestOnStandardOutput) {
    struct Case {
        Log::Console console;
        const char* standardOutput;
        size_t errorLinesOnStandardError;
    };
    const Case cases[] = {
        {Log::Console::allOnStandardOutput, "[I] Card key stored\n[E] Could not open the key 5\n", 0},
        {Log::Console::errorsOnStandardError, "[I] Card key stored\n", 1},
    };
    for (const auto& c : cases) {
        Log::setConsole(c.console);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Log::info("Card key stored");
        Log::error("Could not open the key %d", 5);
        const std::string standardOutput = testing::internal::GetCapturedStdout();
        const std::string standardError = testing::internal::GetCapturedStderr();
        Log::setConsole(Log::Console::allOnStandardOutput);

        EXPECT_EQ(standardOutput, c.standardOutput);
        // The native stand-in of the debugger output writes every line on standard error too
        // (Windows' writes none there): what the error line has beyond the information line is
        // its console line.
        EXPECT_EQ(countLines(standardError, "[E] Could not open the key 5") -
                      countLines(standardError, "[I] Card key stored"),
                  c.errorLinesOnStandardError)
            << standardError;
    }
}
