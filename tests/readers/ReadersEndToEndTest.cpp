#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/cards/PayloadCodec.h"
#include "service/readers/ControlFrames.h"
#include "service/readers/QuillonMessages.h"
#include "shared/Log.h"
#include "shared/MessageCredentials.h"
#include "shared/MessageReaderState.h"
#include "shared/SystemClock.h"
#include "shared/UniqueHandle.h"
#include "tests/readers/ChildProcess.h"
#include "tests/support/TextCount.h"
#include "tools/quillon_standin/NfcMessage.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kSecond = SystemClock::kTicksPerSecond;
constexpr std::size_t kFrameSize = 3 + sizeof(MessageCredentials);
constexpr std::size_t kReaderStateFrameSize = 3 + sizeof(MessageReaderState);
const std::string kUser = "e2e-user";
const std::string kPassword = "Pw-e2e-7391-secret";
const std::string kSerialPassword = "Serial-pw-5521";

// Between processes, as in the field: quillon_standin hosts the control pipe and taps the cards,
// readers_test_host runs the store and the control-pipe reader and hosts the service pipe, and the
// test plays the provider as a plain client of that pipe. Pipe names are this test's own.
class ReadersEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string suffix = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++run_);
        servicePipe_ = "\\\\.\\pipe\\VelmoraReadersTest_service_" + suffix;
        controlPipe_ = "\\\\.\\pipe\\VelmoraReadersTest_control_" + suffix;
        ASSERT_TRUE(
            PayloadCodec::encryptPayload(R"({"u":")" + kUser + R"(","p":")" + kPassword + R"("})", payload_));
        earlierLogs_ = logFiles();
    }

    // No password, and no card payload, in anything the processes printed or logged. Only this
    // case's log files are read: an earlier run's file is not this case's fault.
    void TearDown() override {
        std::vector<std::string> texts;
        for (const auto& process : processes_) {
            texts.push_back(process->output());
        }
        std::size_t hostLogs = 0;
        for (const fs::path& path : logFiles()) {
            if (earlierLogs_.count(path) != 0) {
                continue;
            }
            hostLogs += path.filename().string().find("ReadersTestHost") != std::string::npos;
            std::ifstream file(path, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (hostStarted_) {
            EXPECT_GT(hostLogs, 0u) << "the host's log files were not found in " << Log::folder();
        }
        for (const std::string& text : texts) {
            for (const std::string& secret : {kPassword, kSerialPassword, payload_}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            }
        }
        processes_.clear();
    }

    static std::set<fs::path> logFiles() {
        std::set<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Log::folder(), error)) {
            files.insert(entry.path());
        }
        return files;
    }

    static std::string binaryPath(const char* name) {
        return (fs::path(executablePath()).parent_path() / name).string();
    }

    ChildProcess& startStandin() {
        return start("\"" + binaryPath("quillon_standin.exe") + "\" --pipe " + controlPipe_ +
                     " --exit-after 120");
    }
    ChildProcess& startHost(const std::string& comPort = "") {
        hostStarted_ = true;
        return start("\"" + binaryPath("readers_test_host.exe") + "\" " + servicePipe_ + " " + controlPipe_ +
                     " " + comPort);
    }
    ChildProcess& start(const std::string& commandLine) {
        processes_.push_back(std::make_unique<ChildProcess>(commandLine));
        EXPECT_TRUE(processes_.back()->started()) << commandLine;
        return *processes_.back();
    }

    std::string identification() const {
        return identificationMessage(binaryPath("readers_test_host.exe")) + "\n";
    }

    std::string servicePipe_;
    std::string controlPipe_;
    std::string payload_;

private:
    static inline int run_ = 0;
    std::set<fs::path> earlierLogs_;
    bool hostStarted_ = false;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
};

// A credential provider's end of the service pipe, reading without blocking.
// Reads a non-blocking pipe handle until `wanted` bytes have come or `limit` has passed.
std::vector<std::uint8_t> readNonBlocking(HANDLE handle, std::size_t wanted, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < end) {
        std::uint8_t buffer[4096];
        DWORD count = 0;
        if (ReadFile(handle, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
            bytes.insert(bytes.end(), buffer, buffer + count);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return bytes;
}

class ProviderClient {
public:
    explicit ProviderClient(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!handle_ && std::chrono::steady_clock::now() < end) {
            handle_.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr));
            std::this_thread::sleep_for(50ms);
        }
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        SetNamedPipeHandleState(handle_.get(), &mode, nullptr, nullptr);
    }

    bool connected() const { return static_cast<bool>(handle_); }

    // Reads until `wanted` bytes have come or `limit` has passed.
    std::vector<std::uint8_t> read(std::size_t wanted, std::chrono::milliseconds limit) {
        return readNonBlocking(handle_.get(), wanted, limit);
    }

private:
    UniqueHandle handle_;
};

// The display application's end of the control pipe, byte by byte, so a test can cut a frame off
// the way a crashing application does. One instance at a time; nothing blocks.
class RawControlHost {
public:
    explicit RawControlHost(std::string name) : name_(std::move(name)) {}

    // Makes a fresh instance and waits until the reader is on it.
    bool accept(std::chrono::milliseconds limit) {
        instance_.reset(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0,
                                         nullptr));
        const auto end = std::chrono::steady_clock::now() + limit;
        while (instance_ && std::chrono::steady_clock::now() < end) {
            if (ConnectNamedPipe(instance_.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Reads until `wanted` bytes have come or `limit` has passed.
    std::vector<std::uint8_t> read(std::size_t wanted, std::chrono::milliseconds limit) {
        return readNonBlocking(instance_.get(), wanted, limit);
    }

    bool write(const std::vector<std::uint8_t>& bytes) {
        DWORD written = 0;
        return WriteFile(instance_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // Goes away as the application does when it dies.
    void drop() { instance_.reset(); }

private:
    std::string name_;
    UniqueHandle instance_;
};

struct Received {
    std::string user;
    std::string password;
    std::int64_t timestamp = 0;
};

// Checks that `bytes` is exactly one framed MessageCredentials and takes it apart.
Received expectOneRecord(const std::vector<std::uint8_t>& bytes) {
    Received received;
    EXPECT_EQ(bytes.size(), kFrameSize);
    if (bytes.size() != kFrameSize) {
        return received;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 7),
              (std::vector<std::uint8_t>{0x01, 0x94, 0x29, 0xE3, 0x20, 0x10, 0x08}));
    MessageCredentials record;
    std::memcpy(&record, bytes.data() + 3, sizeof(record));
    received.user = std::string(record.user, strnlen(record.user, sizeof(record.user)));
    received.password = std::string(record.password, strnlen(record.password, sizeof(record.password)));
    received.timestamp = record.timestamp;
    return received;
}

// Checks that `bytes` is exactly one framed MessageReaderState; gives whether it says a reader is open.
std::optional<bool> expectReaderState(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), kReaderStateFrameSize);
    if (bytes.size() != kReaderStateFrameSize) {
        return std::nullopt;
    }
    MessageReaderState state;
    std::memcpy(&state, bytes.data() + 3, sizeof(state));
    EXPECT_EQ(state.id, kMessageReaderStateId);
    EXPECT_EQ(state.size, sizeof(MessageReaderState));
    return state.readersOpen != 0;
}

TEST_F(ReadersEndToEndTest, ACardReachesAConnectedProviderAsOneRecordAndEveryConnectionIsIdentified) {
    ChildProcess& standin = startStandin();
    ChildProcess& host = startHost();
    ASSERT_TRUE(standin.waitForOutput(identification(), 30s)) << standin.output() << host.output();

    ProviderClient provider(servicePipe_);
    ASSERT_TRUE(provider.connected());
    ASSERT_TRUE(host.waitForOutput("[I] Provider connected\n", 5s)) << host.output();

    const std::int64_t before = SystemClock::now();
    standin.writeLine(payload_);
    const Received received = expectOneRecord(provider.read(kFrameSize, 10s));
    const std::int64_t after = SystemClock::now();
    EXPECT_EQ(received.user, kUser);
    EXPECT_EQ(received.password, kPassword);
    EXPECT_GE(received.timestamp, before);
    EXPECT_LE(received.timestamp, after);
    EXPECT_TRUE(provider.read(1, 500ms).empty()) << "sent once";

    // The control application goes away and comes back: the reader reconnects and identifies
    // itself again, and cards flow as before. The provider hears that no reader was left open,
    // and that one is again.
    standin.closeInput();
    ASSERT_TRUE(standin.waitForExit(5s));
    ASSERT_TRUE(host.waitForOutput("[I] Disconnected from Quillon For Windows\n", 5s)) << host.output();
    EXPECT_EQ(expectReaderState(provider.read(kReaderStateFrameSize, 5s)), false);
    ChildProcess& second = startStandin();
    ASSERT_TRUE(second.waitForOutput(identification(), 15s)) << second.output() << host.output();
    EXPECT_TRUE(host.waitForOutput("[I] Connected to Quillon For Windows\n", 1s, 2)) << host.output();
    EXPECT_EQ(expectReaderState(provider.read(kReaderStateFrameSize, 5s)), true);
    second.writeLine(payload_);
    EXPECT_EQ(expectOneRecord(provider.read(kFrameSize, 10s)).user, kUser);
}

// The application dies halfway through a frame (a header announcing 16 bytes, and 3 of them). The
// first tap after it comes back must not be read as the rest of that frame. A junk byte ahead of
// the frame makes the reader log when it has taken the piece, so the cut comes only after that.
TEST_F(ReadersEndToEndTest, AFrameCutOffByADisconnectDoesNotSwallowTheNextConnectionsFirstTap) {
    RawControlHost control(controlPipe_);
    ChildProcess& host = startHost();
    const std::vector<std::uint8_t> identificationFrame =
        frameControlMessage(identificationMessage(binaryPath("readers_test_host.exe")));
    ASSERT_TRUE(control.accept(30s)) << host.output();
    ASSERT_EQ(control.read(identificationFrame.size(), 10s), identificationFrame) << host.output();
    ProviderClient provider(servicePipe_);
    ASSERT_TRUE(provider.connected());
    ASSERT_TRUE(host.waitForOutput("[I] Provider connected\n", 5s)) << host.output();

    ASSERT_TRUE(control.write({'x', kControlFrameMarker, 0x10, 0x00, 'a', 'b', 'c'}));
    ASSERT_TRUE(host.waitForOutput("[E] Invalid header. Skipping data!\n", 5s)) << host.output();
    control.drop();
    ASSERT_TRUE(host.waitForOutput("[I] Disconnected from Quillon For Windows\n", 5s)) << host.output();
    EXPECT_EQ(expectReaderState(provider.read(kReaderStateFrameSize, 5s)), false);

    ASSERT_TRUE(control.accept(15s)) << host.output();
    ASSERT_EQ(control.read(identificationFrame.size(), 10s), identificationFrame) << host.output();
    EXPECT_EQ(expectReaderState(provider.read(kReaderStateFrameSize, 5s)), true);
    ASSERT_TRUE(control.write(nfcMessageFrame(payload_)));
    const Received received = expectOneRecord(provider.read(kFrameSize, 5s));
    EXPECT_EQ(received.user, kUser);
    EXPECT_EQ(received.password, kPassword);
    EXPECT_TRUE(host.waitForOutput("[I] Dropped 6 bytes of an unfinished frame: new connection\n", 1s))
        << host.output();
    EXPECT_EQ(countOf(host.output(), "[E] "), 1u) << host.output();
}

TEST_F(ReadersEndToEndTest, ACachedCardReachesAProviderFiveSecondsLaterButNotTwelve) {
    ChildProcess& standin = startStandin();
    ChildProcess& host = startHost();
    ASSERT_TRUE(standin.waitForOutput(identification(), 30s)) << standin.output() << host.output();

    const std::int64_t tapped = SystemClock::now();
    const auto tappedSteady = std::chrono::steady_clock::now();
    standin.writeLine(payload_);
    ASSERT_TRUE(host.waitForOutput("[I] Received NFC text\n", 5s)) << host.output();
    std::this_thread::sleep_until(tappedSteady + 5s);
    {
        ProviderClient provider(servicePipe_);
        ASSERT_TRUE(provider.connected());
        const Received received = expectOneRecord(provider.read(kFrameSize, 5s));
        EXPECT_EQ(received.password, kPassword);
        EXPECT_GE(received.timestamp, tapped);
        EXPECT_LT(received.timestamp, tapped + 2 * kSecond) << "stamped when stored, not when sent";
    }
    ASSERT_TRUE(host.waitForOutput("[I] Provider disconnected\n", 5s)) << host.output();

    const auto second = std::chrono::steady_clock::now();
    standin.writeLine(payload_);
    ASSERT_TRUE(host.waitForOutput("[I] Received NFC text\n", 5s, 2)) << host.output();
    std::this_thread::sleep_until(second + 12s);
    ProviderClient late(servicePipe_);
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(host.waitForOutput("[I] Provider connected\n", 5s, 2)) << host.output();
    EXPECT_TRUE(late.read(1, 1500ms).empty());
    EXPECT_NE(host.output().find("[I] Credentials expired\n"), std::string::npos) << host.output();
}

// A pseudo-terminal behind a COM port can only be made on the Linux side: serial_pty_test.py links
// one in as COM<n>, passes n in VELMORA_TEST_COM_PORT, and writes a card line, in two pieces, when
// this test asks for it.
TEST_F(ReadersEndToEndTest, ASerialLineReachesTheProvider) {
    const char* port = std::getenv("VELMORA_TEST_COM_PORT");
    if (port == nullptr) {
        GTEST_SKIP() << "needs the pseudo-terminal of serial_pty_test.py";
    }
    ChildProcess& host = startHost(port);
    ASSERT_TRUE(host.waitForOutput("[I] Opened COM" + std::string(port) + "\n", 15s)) << host.output();
    ProviderClient provider(servicePipe_);
    ASSERT_TRUE(provider.connected());
    ASSERT_TRUE(host.waitForOutput("[I] Provider connected\n", 5s)) << host.output();

    std::cout << "ready for the card" << std::endl;
    const Received received = expectOneRecord(provider.read(kFrameSize, 10s));
    EXPECT_EQ(received.user, "serial-user");
    EXPECT_EQ(received.password, kSerialPassword);
}

}  // namespace
