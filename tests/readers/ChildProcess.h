#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "shared/UniqueHandle.h"

// A program started by a test, with its standard input fed by the test and its standard output
// and error collected. Ended (if still running) when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& commandLine);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    // Everything the program printed so far, with CR LF turned into LF.
    std::string output();
    // Waits until `text` occurs at least `count` times in the output.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::size_t count = 1);
    void writeLine(const std::string& line);
    void closeInput();
    bool waitForExit(std::chrono::milliseconds limit);

private:
    void collectOutput();

    UniqueHandle process_;
    UniqueHandle input_;
    UniqueHandle output_;
    std::mutex lock_;
    std::string collected_;
    std::thread reader_;
};
