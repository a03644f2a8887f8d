/*
 * Starts a child process whose standard input comes from a pipe the test writes to. Its output and
 * error go to a second pipe, which a background thread drains into a string guarded by lock_. If
 * the constructor fails, process_ stays empty, and started() reports that. The destructor
 * terminates a still-running child before joining the reader, which stops once the pipe breaks.
 */
#include "tests/readers/ChildProcess.h"

#include <windows.h>

#include <vector>

#include "tests/support/TextCount.h"

namespace {

// A pipe whose `childEnd` (0: read end, 1: write end) is inherited and whose other end is not.
bool makePipe(UniqueHandle& read, UniqueHandle& write, int childEnd) {
    // Both ends start out inheritable; the line after CreatePipe removes inheritance from the end
    // the test keeps, so the child holds no copy of it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {};
    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) {
        return false;
    }
    read.reset(ends[0]);
    write.reset(ends[1]);
    SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& commandLine) {
    UniqueHandle childInput;
    UniqueHandle childOutput;
    // The test keeps the write end of the input pipe and the read end of the output pipe.
    if (!makePipe(childInput, input_, 0) || !makePipe(output_, childOutput, 1)) {
        return;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childOutput.get();
    PROCESS_INFORMATION created{};
    // CreateProcessA may write into its command-line buffer, so it gets a writable,
    // null-terminated copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created)) {
        return;
    }
    process_.reset(created.hProcess);
    UniqueHandle thread(created.hThread);
    // The child holds its ends now; ours go, so the output ends when the child does.
    childInput.reset();
    childOutput.reset();
    reader_ = std::thread(&ChildProcess::collectOutput, this);
}

ChildProcess::~ChildProcess() {
    if (process_) {
        // The child is terminated, then waited on for up to 5 s, so that its pipe ends close, the
        // reader's ReadFile fails and the join can return.
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ChildProcess::collectOutput() {
    char buffer[4096];
    DWORD count = 0;
    // The loop stops on a failed read, which comes once every write end is closed, or on a
    // zero-byte read.
    while (ReadFile(output_.get(), buffer, sizeof(buffer), &count, nullptr) && count > 0) {
        std::lock_guard guard(lock_);
        collected_.append(buffer, count);
    }
}

// Programs of the Windows build write their standard output in text mode; line ends come back as
// plain line feeds here.
std::string ChildProcess::output() {
    std::lock_guard guard(lock_);
    std::string text;
    text.reserve(collected_.size());
    for (std::size_t index = 0; index < collected_.size(); ++index) {
        // Only a CR directly followed by LF is dropped, so "a\r\nb\r" gives "a\nb\r".
        if (!(collected_[index] == '\r' && index + 1 < collected_.size() && collected_[index + 1] == '\n')) {
            text.push_back(collected_[index]);
        }
    }
    return text;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit,
                                 std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms and recounts the whole output each time.
    while (countOf(output(), text) < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::closeInput() {
    input_.reset();
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    return process_ &&
           WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}
