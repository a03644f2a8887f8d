// Real named pipes under Windows (Wine in CI): this process on one end, a peer process or a plain
// handle on the other. Every wait has a time-out, so a fault fails the test instead of hanging it.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/CommunicationChannel.h"
#include "shared/ConsoleSession.h"
#include "shared/ErrorBudget.h"
#include "shared/Log.h"
#include "shared/MessageCredentials.h"
#include "shared/MessagePipe.h"
#include "shared/PipeClient.h"
#include "shared/PipeHost.h"
#include "shared/UniqueHandle.h"
#include "tests/transport/PeerProtocol.h"
#include "tests/support/TextCount.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using PeerProtocol::hex;

constexpr auto kWait = 5s;

std::string uniquePipeName(const std::string& tag) {
    return "\\\\.\\pipe\\velmora-transport-test-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
}

std::string besideThisProgram(const std::string& file) {
    return (moduleDirectory() / file).string();
}

// Things seen on other threads, and waiting for them with a time-out.
template <typename T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard guard(lock_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    bool waitFor(const std::function<bool(const std::vector<T>&)>& done, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return done(values_); });
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        return waitFor([count](const std::vector<T>& values) { return values.size() >= count; }, timeout);
    }
    std::vector<T> values() {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// A Pipe with recorders on both of its callback lists. Pipes run until the process ends, so these
// are never freed.
template <typename PipeType>
struct Recorded {
    PipeType* pipe;
    Recorder<bool>* states = new Recorder<bool>;
    Recorder<Bytes>* chunks = new Recorder<Bytes>;

    explicit Recorded(PipeType* created, const std::string& name) : pipe(created) {
        pipe->addStateCallback([states = states](bool connected) { states->add(connected); });
        pipe->addDataCallback([chunks = chunks](const DataBuffer& data) { chunks->add(data.toVector()); });
        pipe->start(name);
    }
};

// A process of this test, whose stdout lines are collected by a thread of ours.
class Peer {
public:
    explicit Peer(const std::string& commandLine) {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
            ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
            return;
        }
        output_.reset(readEnd);
        UniqueHandle childOutput(writeEnd);
        // Our end must not be inherited, or the child would keep its own output open.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = childOutput.get();
        startup.hStdError = childOutput.get();
        PROCESS_INFORMATION info{};
        std::string mutableLine = commandLine;
        if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "CreateProcess failed for " << commandLine << ": " << GetLastError();
            return;
        }
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        reader_ = std::thread([this] { readLines(); });
    }

    ~Peer() {
        kill();
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    void kill() {
        if (process_) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 5000);
        }
    }

    // Exit code after the process ended by itself within `timeout`; -1 if it did not.
    long waitForExit(std::chrono::milliseconds timeout = kWait) {
        DWORD code = 0;
        if (!process_ || WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.get(), &code)) {
            return -1;
        }
        return static_cast<long>(code);
    }

    Recorder<std::string>& lines() { return lines_; }

    bool waitForLine(const std::string& line) {
        return lines_.waitFor([&line](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }

    // The bytes of every "data <hex>" line so far, joined, as hex.
    std::string receivedHex() { return joinedData(lines_.values()); }

    bool waitForReceivedHex(const std::string& expected, std::chrono::milliseconds timeout = kWait) {
        return lines_.waitFor(
            [&expected](const std::vector<std::string>& all) { return joinedData(all).size() >= expected.size(); },
            timeout);
    }

private:
    static std::string joinedData(const std::vector<std::string>& all) {
        std::string joined;
        for (const auto& line : all) {
            if (line.rfind("data ", 0) == 0) {
                joined += line.substr(5);
            }
        }
        return joined;
    }

    void readLines() {
        std::string pending;
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(output_.get(), buffer, sizeof(buffer), &count, nullptr) && count > 0) {
            pending.append(buffer, count);
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                lines_.add(line);
                pending.erase(0, end + 1);
            }
        }
    }

    UniqueHandle process_;
    UniqueHandle output_;
    std::thread reader_;
    Recorder<std::string> lines_;
};

std::string peerCommand(const std::string& arguments) {
    return "\"" + besideThisProgram("transport_peer.exe") + "\" " + arguments;
}

// Polls `done` until it holds or `timeout` has passed.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Counts one call and says whether it is to fail: true while `left` is above zero.
bool useUpFailure(std::atomic<int>& left) {
    int now = left.load();
    while (now > 0 && !left.compare_exchange_weak(now, now - 1)) {
    }
    return now > 0;
}

// A pipe on a system that refuses to make threads: the calls to launchThread numbered in
// `refused` (the first is 1) throw as std::thread does when the system has no thread to give.
template <typename Base>
class ThreadStarved : public Base {
public:
    explicit ThreadStarved(std::set<int> refusedCalls) : refused(std::move(refusedCalls)) {}

    const std::set<int> refused;
    std::atomic<int> calls{0};

protected:
    void launchThread(std::function<void()> body) override {
        if (refused.count(++calls) != 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        Base::launchThread(std::move(body));
    }
};

// A host whose first reads or writes fail with an error no pipe should give (access denied);
// the calls after those are the real ones.
class FailingHost : public PipeHost {
public:
    std::atomic<int> readsToFail{0};
    std::atomic<int> writesToFail{0};

protected:
    bool readSome(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                  void* overlapped) override {
        if (useUpFailure(readsToFail)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return PipeHost::readSome(handle, bytes, size, count, overlapped);
    }
    bool writeSome(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                   void* overlapped) override {
        if (useUpFailure(writesToFail)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return PipeHost::writeSome(handle, bytes, size, count, overlapped);
    }
};

// A client whose first attempts to make its handle non-blocking fail with access denied.
class StubbornClient : public PipeClient {
public:
    std::atomic<int> modesToFail{0};

protected:
    bool makeNonBlocking(void* handle) override {
        if (useUpFailure(modesToFail)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return PipeClient::makeNonBlocking(handle);
    }
};

// Records the open mode of every instance it creates.
class FlagRecordingHost : public PipeHost {
public:
    Recorder<std::uint32_t> openModes;

protected:
    void* createPipe(const std::string& name, std::uint32_t openMode, std::uint32_t pipeMode,
                     void* security) override {
        openModes.add(openMode);
        return PipeHost::createPipe(name, openMode, pipeMode, security);
    }
};

// Records the flags of every open it tries.
class FlagRecordingClient : public PipeClient {
public:
    Recorder<std::uint32_t> openFlags;

protected:
    void* openPipe(const std::string& name, std::uint32_t access, std::uint32_t flags) override {
        if (openFlags.values().size() < 8) {
            openFlags.add(flags);
        }
        return PipeClient::openPipe(name, access, flags);
    }
};

// Before its first wait for a client, a client opens the new instance and closes it again; the
// errors of the waits that failed at once are recorded (the first few).
class EarlyLeaverHost : public PipeHost {
public:
    std::atomic<int> leaversToPlay{1};
    Recorder<DWORD> connectErrors;

protected:
    bool connectPipe(void* instance, void* overlapped) override {
        if (useUpFailure(leaversToPlay)) {
            const UniqueHandle leaver(
                CreateFileA(name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            EXPECT_TRUE(leaver) << "the early client could not open the instance: " << GetLastError();
        }
        const bool connected = PipeHost::connectPipe(instance, overlapped);
        if (!connected) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING && connectErrors.values().size() < 8) {
                connectErrors.add(error);
            }
            SetLastError(error);
        }
        return connected;
    }
};
// A host whose clients seem to come from the given sessions, one per connection in the order they
// connect (the last one for every later client): Wine has one session only.
class SessionHost : public PipeHost {
public:
    explicit SessionHost(std::vector<std::optional<std::uint32_t>> sessions) : sessions_(std::move(sessions)) {}

protected:
    std::optional<std::uint32_t> clientSession(HANDLE) override {
        const std::size_t index = std::min(next_++, sessions_.size() - 1);
        return sessions_[index];
    }

private:
    const std::vector<std::optional<std::uint32_t>> sessions_;
    std::size_t next_ = 0;  // the accept loop's thread only
};

// Whether `peer` receives nothing within half a second.
bool receivesNothing(Peer& peer) {
    return !peer.lines().waitFor(
        [](const std::vector<std::string>& all) {
            return std::any_of(all.begin(), all.end(), [](const std::string& line) { return line.rfind("data ", 0) == 0; });
        },
        500ms);
}

// A plain instance of `name` in this process, as another program would create it.
UniqueHandle createRawInstance(const std::string& name, SECURITY_ATTRIBUTES* security = nullptr) {
    return UniqueHandle(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security));
}

// Polls a raw instance until a client is connected to it.
bool waitForRawClient(HANDLE instance, std::chrono::milliseconds timeout = kWait) {
    return waitUntil([instance] { return ConnectNamedPipe(instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; },
                     timeout);
}

// A frame whose bytes all differ from their neighbours, so a lost or repeated piece shows.
Bytes patternFrame(std::uint16_t id, std::uint16_t size, std::uint8_t seed) {
    Bytes message(size);
    message[0] = static_cast<std::uint8_t>(id & 0xFF);
    message[1] = static_cast<std::uint8_t>(id >> 8);
    message[2] = static_cast<std::uint8_t>(size & 0xFF);
    message[3] = static_cast<std::uint8_t>(size >> 8);
    for (std::size_t index = 4; index < size; ++index) {
        message[index] = static_cast<std::uint8_t>(seed + index * 13);
    }
    const auto framed = MessagePipe::frame(reinterpret_cast<const PipeMessage*>(message.data()));
    return Bytes(framed.begin(), framed.end());
}

// A write before any client is dropped; two clients then both get every later write, and a frame
// larger than one read arrives whole, in chunks of at most 1023 bytes.
TEST(PipeTransportTest, TwoClientsBothReceiveEveryWrite) {
    const std::string name = uniquePipeName("two-clients");
    Recorded host(new PipeHost, name);
    const std::string early = "written before anyone listened";
    host.pipe->write(DataBuffer(early));

    Peer first(peerCommand("client " + name));
    Peer second(peerCommand("client " + name));
    ASSERT_TRUE(host.states->waitForCount(2)) << "both clients connect";
    ASSERT_TRUE(first.waitForLine("state 1"));
    ASSERT_TRUE(second.waitForLine("state 1"));

    const Bytes frame = patternFrame(messageId("MessageCredentials"), sizeof(MessageCredentials), 5);
    ASSERT_EQ(frame.size(), 2067u);
    const Bytes small = patternFrame(0x0101, 10, 9);
    host.pipe->write(DataBuffer(frame));
    host.pipe->write(DataBuffer(small));

    const std::string expected = hex(frame) + hex(small);
    for (Peer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->waitForReceivedHex(expected));
        EXPECT_EQ(peer->receivedHex(), expected);
        std::size_t chunks = 0;
        for (const auto& line : peer->lines().values()) {
            if (line.rfind("data ", 0) == 0) {
                ++chunks;
                EXPECT_LE((line.size() - 5) / 2, 1023u);
            }
        }
        EXPECT_GE(chunks, 3u) << "a 2067-byte frame takes at least three reads";
    }
}

// Writes faster than the client reads: more than the pipe's buffer holds is queued, and every byte
// still arrives once and in order (a non-blocking write that does not fit writes nothing).
TEST(PipeTransportTest, BurstLargerThanThePipeBufferArrivesIntact) {
    const std::string name = uniquePipeName("burst");
    Recorded host(new PipeHost, name);
    Peer client(peerCommand("client " + name));
    ASSERT_TRUE(host.states->waitForCount(1));

    std::string expected;
    for (std::uint8_t index = 0; index < 40; ++index) {
        const Bytes frame = patternFrame(messageId("MessageCredentials"), sizeof(MessageCredentials), index);
        host.pipe->write(DataBuffer(frame));
        expected += hex(frame);
    }
    ASSERT_TRUE(client.waitForReceivedHex(expected, 20s));
    EXPECT_TRUE(client.receivedHex() == expected) << "the burst arrived changed";
}

// The host process dies: the client reports false, retries without a word, and reports true when
// a new host is there.
TEST(PipeTransportTest, ClientReconnectsSilentlyAfterTheHostDies) {
    const std::string name = uniquePipeName("host-dies");
    Recorded client(new PipeClient, name);
    {
        Peer host(peerCommand("host " + name));
        ASSERT_TRUE(client.states->waitForCount(1));
        testing::internal::CaptureStdout();
        host.kill();
        const bool reportedFalse = client.states->waitForCount(2);
        std::this_thread::sleep_for(1s);  // about four failed attempts to open
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reportedFalse);
        EXPECT_EQ(output, "") << "failed attempts are silent";
    }
    Peer newHost(peerCommand("host " + name));
    ASSERT_TRUE(newHost.waitForLine("started"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.states->waitForCount(3));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("reconnected %lld ms after the new host started\n", static_cast<long long>(delay.count()));
    EXPECT_EQ(client.states->values(), (std::vector<bool>{true, false, true}));
}

// Clients that open and close again before the host looks leave its instance answering
// ERROR_NO_DATA; the host must recover and accept the next client.
TEST(PipeTransportTest, HostRecoversFromClientsThatLeaveBeforeItLooks) {
    const std::string name = uniquePipeName("stale");
    Recorded host(new PipeHost, name);
    auto openWithin = [&name](std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            UniqueHandle handle(
                CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (handle || std::chrono::steady_clock::now() > deadline) {
                return handle;
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(openWithin(3s)) << "round " << round;  // closed again at once
    }
    const UniqueHandle lasting = openWithin(3s);
    ASSERT_TRUE(lasting);
    ASSERT_TRUE(host.states->waitFor([](const std::vector<bool>& states) {
        return std::count(states.begin(), states.end(), true) > std::count(states.begin(), states.end(), false);
    })) << "the lasting client is served";
}

// A client that opened the new instance and closed it before the host began to wait leaves that
// instance answering ERROR_NO_DATA; the host must make it listen again for the next client.
TEST(PipeTransportTest, ClientThatLeavesBeforeTheHostWaitsDoesNotBlockTheNext) {
    const std::string name = uniquePipeName("early-leaver");
    auto* host = new EarlyLeaverHost;
    Recorded hosted(host, name);
    ASSERT_TRUE(host->connectErrors.waitForCount(1)) << "the early client's instance did not answer at once";
    EXPECT_EQ(host->connectErrors.values()[0], static_cast<DWORD>(ERROR_NO_DATA));

    Peer client(peerCommand("client " + name));
    ASSERT_TRUE(client.waitForLine("state 1")) << "the next client was not served";
    ASSERT_TRUE(hosted.states->waitForCount(1));
    EXPECT_EQ(hosted.states->values(), (std::vector<bool>{true})) << "the early client was never a connection";
}

// Wine ignores both flags, so what the calls ask for is checked: the host's first instance must be
// the first of its name (or the name is someone else's), later ones join it; the client lets the
// host identify it but never act as it.
TEST(PipeTransportTest, FirstInstanceIsAskedToBeFirstAndClientsOpenForIdentification) {
    const std::string name = uniquePipeName("flags");
    auto* host = new FlagRecordingHost;
    Recorded hosted(host, name);
    auto* client = new FlagRecordingClient;
    Recorded connected(client, name);
    ASSERT_TRUE(connected.states->waitForCount(1));
    ASSERT_TRUE(host->openModes.waitForCount(2)) << "the host listens with a second instance";

    const auto modes = host->openModes.values();
    EXPECT_EQ(modes[0] & FILE_FLAG_FIRST_PIPE_INSTANCE, static_cast<std::uint32_t>(FILE_FLAG_FIRST_PIPE_INSTANCE));
    for (std::size_t index = 1; index < modes.size(); ++index) {
        EXPECT_EQ(modes[index] & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u) << "instance " << index;
    }
    for (const std::uint32_t mode : modes) {
        EXPECT_EQ(mode & ~static_cast<std::uint32_t>(FILE_FLAG_FIRST_PIPE_INSTANCE),
                  static_cast<std::uint32_t>(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED));
    }
    const auto flags = client->openFlags.values();
    ASSERT_FALSE(flags.empty());
    for (const std::uint32_t flag : flags) {
        EXPECT_EQ(flag & SECURITY_VALID_SQOS_FLAGS,
                  static_cast<std::uint32_t>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
        EXPECT_EQ(flag & FILE_FLAG_OVERLAPPED, static_cast<std::uint32_t>(FILE_FLAG_OVERLAPPED));
    }
}

// A client with a server check: a refused server is never reported as a connection nor read,
// each refusal is one error line up to the budget, and the first server it accepts is served at
// once, with the count of the refusals that were not logged.
TEST(PipeTransportTest, ClientServesOnlyAServerItsCheckAccepts) {
    const std::string name = uniquePipeName("server-check");
    std::atomic<bool> accept{false};
    auto* checks = new Recorder<DWORD>;  // the server process of each handle checked
    Recorded host(new PipeHost, name);
    host.pipe->addStateCallback([pipe = host.pipe](bool connected) {
        if (connected) {
            pipe->write(DataBuffer(std::string("forged")));
        }
    });
    testing::internal::CaptureStdout();
    Recorded client(new PipeClient([&accept, checks](void* handle) -> std::string {
                        ULONG server = 0;
                        GetNamedPipeServerProcessId(handle, &server);
                        checks->add(server);
                        return accept ? "" : "not the one";
                    }),
                    name);
    const bool refusedOften = checks->waitForCount(ErrorBudget::kReportedErrors + 3, 15s);
    accept = true;
    const bool served = client.states->waitForCount(1);
    std::this_thread::sleep_for(200ms);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refusedOften);
    ASSERT_TRUE(served) << "the accepted server was not served";

    EXPECT_EQ(checks->values()[0], GetCurrentProcessId()) << "the check gets the opened handle";
    EXPECT_EQ(client.states->values(), (std::vector<bool>{true}));
    EXPECT_EQ(client.chunks->values(), (std::vector<Bytes>{Bytes{'f', 'o', 'r', 'g', 'e', 'd'}}))
        << "only the accepted connection is read";
    const std::size_t refused = checks->values().size() - 1;  // the last check accepted
    EXPECT_EQ(countOf(output, "[E] Refused the server of pipe " + name + ": not the one\n"),
              ErrorBudget::kReportedErrors);
    EXPECT_EQ(countOf(output, "[E] " + std::to_string(refused) + " connections to a refused server in all, " +
                                  std::to_string(refused - ErrorBudget::kReportedErrors) + " of them not logged\n"),
              1u)
        << output;
}

// A handler that answers the connect by sending runs inside the pipe's state callback and the
// channel's handler list; the answer goes out on the new connection.
TEST(PipeTransportTest, HandlerThatSendsOnConnectDoesNotDeadlock) {
    const std::string name = uniquePipeName("send-on-connect");
    auto* channel = new MessagePipe;
    const Bytes greeting = patternFrame(0x6767, 12, 1);
    channel->addHandler([channel, greeting](const PipeMessage* message) {
        if (message->id == messageId("MessagePipeConnected")) {
            channel->send(reinterpret_cast<const PipeMessage*>(greeting.data() + 3));
        }
    });
    channel->host(name);
    Peer first(peerCommand("client " + name));
    ASSERT_TRUE(first.waitForReceivedHex(hex(greeting)));
    EXPECT_EQ(first.receivedHex(), hex(greeting));
    // The host still serves: a second client gets its own greeting.
    Peer second(peerCommand("client " + name));
    ASSERT_TRUE(second.waitForReceivedHex(hex(greeting)));
    EXPECT_EQ(second.receivedHex(), hex(greeting));
}

// A client that floods the host with junk gets a few error lines, and the host goes on serving:
// the frame behind the junk is dispatched and another client is still served.
TEST(PipeTransportTest, HostSurvivesAClientFloodingJunk) {
    const std::string name = uniquePipeName("junk");
    auto* channel = new MessagePipe;
    // Handlers outlive the test: the pipe dispatches the flooder's disconnect after it.
    auto& messages = *new Recorder<Bytes>;
    channel->addHandler([&messages](const PipeMessage* message) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
        messages.add(Bytes(bytes, bytes + message->size));
    });
    channel->host(name);

    const Bytes trailer = PeerProtocol::junkTrailerFrame();
    const Bytes trailerMessage(trailer.begin() + 3, trailer.end());
    const auto hasTrailer = [&trailerMessage](const std::vector<Bytes>& all) {
        return std::find(all.begin(), all.end(), trailerMessage) != all.end();
    };
    testing::internal::CaptureStdout();
    Peer flooder(peerCommand("junk " + name + " 30000"));
    const bool trailerSeen = messages.waitFor(hasTrailer, 10s);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(trailerSeen);
    EXPECT_EQ(countOf(output, "[E] Invalid message header. Skipping data!\n"), MessagePipe::kReportedInvalidBytes);
    EXPECT_EQ(countOf(output, "[E] Skipped 30000 bytes of invalid data in all\n"), 1u);

    Peer client(peerCommand("client " + name));
    const std::uint16_t id = messageId("MessagePipeConnected");
    const Bytes connected{static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8), 4, 0};
    ASSERT_TRUE(messages.waitFor([&connected](const std::vector<Bytes>& all) {
        return std::count(all.begin(), all.end(), connected) == 2;
    })) << "the host serves the flooder and the new client";
    const Bytes frame = patternFrame(0x1357, 20, 3);
    channel->send(reinterpret_cast<const PipeMessage*>(frame.data() + 3));
    ASSERT_TRUE(client.waitForReceivedHex(hex(frame)));
    // The flooder is a client too, so the frame is queued for it as well; the new client's copy counts.
    EXPECT_EQ(client.receivedHex(), hex(frame));
}

// The time from Pipe::write on the host to the client's data callback, both in this process.
TEST(PipeTransportTest, WriteToCallbackLatency) {
    const std::string name = uniquePipeName("latency");
    Recorded host(new PipeHost, name);
    auto* client = new PipeClient;
    auto& arrivals = *new Recorder<std::chrono::steady_clock::time_point>;
    client->addDataCallback([&arrivals](const DataBuffer&) { arrivals.add(std::chrono::steady_clock::now()); });
    client->start(name);
    ASSERT_TRUE(host.states->waitForCount(1));

    std::vector<double> milliseconds;
    const Bytes frame = patternFrame(messageId("MessageCredentials"), 100, 0);
    for (std::size_t index = 0; index < 100; ++index) {
        const auto written = std::chrono::steady_clock::now();
        host.pipe->write(DataBuffer(frame));
        ASSERT_TRUE(arrivals.waitForCount(index + 1, 2s)) << "message " << index;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(arrivals.values()[index] - written).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("write-to-callback latency over %zu messages: median %.1f ms, min %.1f ms, 90th percentile %.1f ms, max %.1f ms\n",
                milliseconds.size(), milliseconds[milliseconds.size() / 2], milliseconds.front(),
                milliseconds[milliseconds.size() * 9 / 10], milliseconds.back());
}

// Wine ends a host's DisconnectNamedPipe with error 233 on every read of the client, not 109. The
// client must take it for the end it is: report it and connect again.
TEST(PipeTransportTest, ClientSeesTheEndOfAConnectionTheHostDisconnected) {
    const std::string name = uniquePipeName("host-disconnects");
    const UniqueHandle instance = createRawInstance(name);
    ASSERT_TRUE(instance) << GetLastError();
    Recorded client(new PipeClient, name);
    ASSERT_TRUE(waitForRawClient(instance.get()));
    ASSERT_TRUE(client.states->waitForCount(1));

    ASSERT_TRUE(DisconnectNamedPipe(instance.get())) << GetLastError();
    ASSERT_TRUE(client.states->waitForCount(2)) << "the client did not see the host end the connection";
    // The disconnected instance listens again; the client comes back to it.
    ASSERT_TRUE(waitForRawClient(instance.get())) << "the client did not connect again";
    ASSERT_TRUE(client.states->waitForCount(3));
    EXPECT_EQ(client.states->values(), (std::vector<bool>{true, false, true}));
}

// The end of a connection is seen when it happens, not on some later look: whichever way the peer
// goes, the pipe's state callbacks hear of it within a second. The peer here is a plain handle.
TEST(PipeTransportTest, PeerThatGoesIsReportedWithinASecond) {
    const struct {
        const char* what;
        bool hostUnderTest;  // our PipeHost with a plain client, or our PipeClient with a plain instance
        void (*end)(UniqueHandle& peer);
    } cases[] = {
        {"client-closes", true, [](UniqueHandle& peer) { peer.reset(); }},
        {"host-closes", false, [](UniqueHandle& peer) { peer.reset(); }},
        {"host-disconnects", false, [](UniqueHandle& peer) { DisconnectNamedPipe(peer.get()); }},
    };
    for (const auto& entry : cases) {
        const std::string name = uniquePipeName(entry.what);
        UniqueHandle peer;
        Recorder<bool>* states = nullptr;
        if (entry.hostUnderTest) {
            Recorded host(new PipeHost, name);
            states = host.states;
            waitUntil([&] {
                peer.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                return static_cast<bool>(peer);
            });
        } else {
            peer = createRawInstance(name);
            Recorded client(new PipeClient, name);
            states = client.states;
            EXPECT_TRUE(waitForRawClient(peer.get())) << entry.what;
        }
        ASSERT_TRUE(peer) << entry.what;
        ASSERT_TRUE(states->waitForCount(1)) << entry.what << ": never connected";

        const auto ended = std::chrono::steady_clock::now();
        entry.end(peer);
        const bool reported = states->waitForCount(2, 1s);
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        EXPECT_TRUE(reported) << entry.what << ": the end was not reported within a second";
        EXPECT_EQ(states->values()[0], true) << entry.what;
        if (reported) {
            EXPECT_EQ(states->values()[1], false) << entry.what;
            std::printf("%s: reported after %lld ms\n", entry.what, static_cast<long long>(delay.count()));
        }
    }
}

// Another program created the pipe first, with a security that lets everyone in. A host that added
// its instances to that pipe would serve whoever connects; this one serves nobody, says so once,
// and takes the name within its retry interval of it coming free.
TEST(PipeTransportTest, HostServesNobodyWhileAnotherProgramHoldsItsName) {
    const std::string name = uniquePipeName("squatted");
    SECURITY_DESCRIPTOR everyone{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&everyone, TRUE, nullptr, FALSE));  // no DACL: all access
    SECURITY_ATTRIBUTES openToAll{sizeof(openToAll), &everyone, FALSE};
    UniqueHandle squatter = createRawInstance(name, &openToAll);
    ASSERT_TRUE(squatter) << GetLastError();
    // The squatter's own instance is busy, so a client can only reach instances the host adds.
    UniqueHandle squattersClient(
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(squattersClient) << GetLastError();

    testing::internal::CaptureStdout();
    Recorded host(new PipeHost(PipeSecurity::systemAndAdministratorsOnly()), name);
    // A client keeps trying through more than two of the host's attempts, and would stay on any
    // instance it reached; the host must serve it nothing.
    Recorded client(new PipeClient, name);
    const Bytes secret = patternFrame(messageId("MessageCredentials"), 40, 11);
    const auto squatEnds = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < squatEnds) {
        host.pipe->write(DataBuffer(secret));
        std::this_thread::sleep_for(50ms);
    }
    const bool servedWhileSquatted = !host.states->values().empty();
    const bool receivedWhileSquatted = !client.chunks->values().empty();

    squattersClient.reset();
    squatter.reset();
    const auto freed = std::chrono::steady_clock::now();
    const bool served = host.states->waitForCount(1, 3s);
    const auto takeover = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - freed);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(servedWhileSquatted) << "the host served a client on the other program's pipe";
    EXPECT_FALSE(receivedWhileSquatted) << "a client of the other program's pipe received the host's bytes";
    ASSERT_TRUE(served) << "the host did not take the name once it was free";
    EXPECT_LE(takeover.count(), 2000) << "taken over " << takeover.count() << " ms after the name came free";
    std::printf("taken over %lld ms after the name came free\n", static_cast<long long>(takeover.count()));
    EXPECT_EQ(countOf(output, "[E] Pipe " + name + " already exists, serving nobody until it is free\n"), 1u);
    EXPECT_EQ(countOf(output, "[I] Pipe " + name + " is free again, serving it\n"), 1u);
    EXPECT_EQ(countOf(output, "[E] "), 1u) << output;
}

// Reads or writes that fail on every pass: sixteen lines, then one count when the connection
// ends; the connection itself goes on and carries the data once the calls work again.
TEST(PipeTransportTest, ReadAndWriteFailuresThatRepeatAreBoundedPerConnection) {
    const struct {
        const char* what;
        std::atomic<int> FailingHost::*toFail;
        const char* line;
        const char* summary;
    } cases[] = {
        {"reads", &FailingHost::readsToFail, "[E] ReadFile failed with unexpected error: 5\n",
         "[E] 40 failed pipe reads in all, 24 of them not logged\n"},
        {"writes", &FailingHost::writesToFail, "[E] WriteFile failed with unexpected error: 5\n",
         "[E] 40 failed pipe writes in all, 24 of them not logged\n"},
    };
    for (const auto& entry : cases) {
        const std::string name = uniquePipeName(std::string("failing-") + entry.what);
        auto* failing = new FailingHost;  // runs until the process ends, like every pipe
        (failing->*entry.toFail) = 40;
        testing::internal::CaptureStdout();
        Recorded host(failing, name);
        auto client = std::make_unique<Peer>(peerCommand("client " + name));
        const bool connected = host.states->waitForCount(1);
        const Bytes frame = patternFrame(0x2468, 12, 7);
        host.pipe->write(DataBuffer(frame));
        const bool usedUp = waitUntil([&] { return (failing->*entry.toFail).load() == 0; });
        const bool delivered = client->waitForReceivedHex(hex(frame));
        client.reset();  // ends the peer, and with it the connection
        const bool ended = host.states->waitForCount(2);
        const std::string output = testing::internal::GetCapturedStdout();

        ASSERT_TRUE(connected && usedUp && ended) << entry.what;
        EXPECT_TRUE(delivered) << entry.what;
        EXPECT_EQ(countOf(output, entry.line), ErrorBudget::kReportedErrors) << entry.what;
        EXPECT_EQ(countOf(output, entry.summary), 1u) << entry.what << ":\n" << output;
    }
}

// A client whose handles refuse to become non-blocking tries again four times a second: sixteen
// lines, then the count once a connection works.
TEST(PipeTransportTest, ClientThatCannotMakeItsHandleNonBlockingReportsItBriefly) {
    const std::string name = uniquePipeName("blocking");
    Recorded host(new PipeHost, name);
    auto* stubborn = new StubbornClient;
    stubborn->modesToFail = 20;
    testing::internal::CaptureStdout();
    Recorded client(stubborn, name);
    const bool connected = client.states->waitForCount(1, 15s);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected);
    EXPECT_EQ(countOf(output, "[E] Failed to make pipe " + name + " non-blocking: 5\n"), ErrorBudget::kReportedErrors);
    EXPECT_EQ(countOf(output, "[E] 20 failures to make the pipe non-blocking in all, 4 of them not logged\n"), 1u)
        << output;
}

// A pipe whose thread cannot be made reports that once and a failed start, instead of ending the
// process; nothing is hosted or opened.
TEST(PipeTransportTest, PipeThatCannotMakeItsThreadFailsToStart) {
    const std::string name = uniquePipeName("no-thread");
    auto* host = new ThreadStarved<PipeHost>({1});
    auto* client = new ThreadStarved<PipeClient>({1});
    testing::internal::CaptureStdout();
    const bool hostStarted = host->start(name);
    const bool clientStarted = client->start(name);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hostStarted);
    EXPECT_FALSE(clientStarted);
    EXPECT_EQ(countOf(output, "[E] Failed to start the thread of pipe " + name + ": "), 2u) << output;
    EXPECT_EQ(countOf(output, "[E] "), 2u) << output;
    const UniqueHandle opened(
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(opened) << "a pipe that did not start hosts its name";
}

// A connection whose thread cannot be made is closed with one line; the host goes on and serves
// the client's next attempt.
TEST(PipeTransportTest, ConnectionThreadThatCannotBeMadeEndsOnlyThatConnection) {
    const std::string name = uniquePipeName("no-connection-thread");
    testing::internal::CaptureStdout();
    Recorded host(new ThreadStarved<PipeHost>({2}), name);  // the first is the accept loop's
    Peer client(peerCommand("client " + name));
    const bool served = host.states->waitForCount(1);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(served);
    // The peer has one connection at a time: being served means the refused one was closed.
    EXPECT_EQ(countOf(output, "[E] Failed to start a connection thread of pipe " + name + ": "), 1u) << output;
}

// The host of a pipe may learn who its client is, but not act as it: the service is a client of
// a pipe that any local program can host while the display application is not running.
TEST(PipeTransportTest, HostCanIdentifyItsClientButNotImpersonateIt) {
    // The level at which the host holds the client's token once it has read from it; -1 if none.
    const auto impersonationLevel = [](HANDLE instance) {
        char byte = 0;
        DWORD read = 0;
        waitUntil([&] { return ReadFile(instance, &byte, 1, &read, nullptr) && read == 1; });
        int level = -1;
        if (ImpersonateNamedPipeClient(instance)) {
            HANDLE token = nullptr;
            if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
                SECURITY_IMPERSONATION_LEVEL value{};
                DWORD size = 0;
                if (GetTokenInformation(token, TokenImpersonationLevel, &value, sizeof(value), &size)) {
                    level = value;
                }
                CloseHandle(token);
            } else if (GetLastError() == ERROR_CANT_OPEN_ANONYMOUS) {
                level = SecurityAnonymous;
            }
            RevertToSelf();
        }
        return level;
    };
    const std::string name = uniquePipeName("identify");
    const UniqueHandle instance = createRawInstance(name);
    ASSERT_TRUE(instance) << GetLastError();

    // First a client that asks for anonymity: a system that still hands its host an
    // impersonation token ignores what clients ask for, and cannot show what ours asks.
    {
        const UniqueHandle anonymous(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                 OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
        ASSERT_TRUE(anonymous) << GetLastError();
        ASSERT_TRUE(waitForRawClient(instance.get()));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(anonymous.get(), "a", 1, &written, nullptr));
        const int level = impersonationLevel(instance.get());
        DisconnectNamedPipe(instance.get());
        if (level >= SecurityImpersonation) {
            GTEST_SKIP() << "this system lets a pipe's host impersonate a client that asked for anonymity "
                            "(level " << level << "); it cannot show the level our client asks for";
        }
    }
    Recorded client(new PipeClient, name);
    ASSERT_TRUE(waitForRawClient(instance.get()));
    ASSERT_TRUE(client.states->waitForCount(1));
    client.pipe->write(DataBuffer(std::string("c")));
    const int level = impersonationLevel(instance.get());
    EXPECT_GE(level, SecurityAnonymous) << "the host could not take the client's token at all";
    EXPECT_LE(level, SecurityIdentification);
}

// A state callback that throws when a connection starts (no memory, say): the connection ends, and
// every callback, those before and after the one that threw and that one too, hears of the end
// once. A count of connections kept by any of them is back to zero when the client is gone.
TEST(PipeTransportTest, AStateCallbackThatThrowsStillHearsOfTheEndAndSoDoTheOthers) {
    const std::string name = uniquePipeName("throwing-state");
    auto* host = new PipeHost;
    // Registered before the recorders, so the recorders come after the callback that throws.
    auto* counted = new std::atomic<int>{0};
    host->addStateCallback([counted](bool connected) { *counted += connected ? 1 : -1; });
    auto* thrown = new std::atomic<int>{0};
    auto* heard = new Recorder<bool>;
    host->addStateCallback([thrown, heard](bool connected) {
        heard->add(connected);
        if (connected && thrown->fetch_add(1) == 0) {
            throw std::bad_alloc();
        }
    });
    testing::internal::CaptureStdout();
    Recorded recorded(host, name);
    auto client = std::make_unique<Peer>(peerCommand("client " + name));
    // The first connection ends by the throw; the client's next attempt is served for good.
    const bool servedAgain = recorded.states->waitForCount(3);
    client.reset();
    const bool ended = recorded.states->waitForCount(4);
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(servedAgain) << output;
    ASSERT_TRUE(ended) << output;
    const std::vector<bool> pairs{true, false, true, false};
    EXPECT_EQ(recorded.states->values(), pairs) << "a callback after the one that threw";
    EXPECT_EQ(heard->values(), pairs) << "the callback that threw";
    EXPECT_EQ(counted->load(), 0) << "a callback before the one that threw";
    EXPECT_EQ(thrown->load(), 2);
    EXPECT_EQ(countOf(output, "[E] A connection of pipe " + name + " ended by an error: std::bad_alloc\n"), 1u)
        << output;
}

// A client that is not wanted stays off the pipe; once wanted it connects only while `admits` says
// yes; unwanted again it drops its connection, reported on both ends, and stays away.
TEST(PipeTransportTest, AClientConnectsOnlyWhileWantedAndAdmitted) {
    const std::string name = uniquePipeName("wanted");
    Recorded host(new PipeHost, name);
    auto* admitted = new std::atomic<bool>{false};
    auto* client = new PipeClient({}, false, [admitted] { return admitted->load(); });
    Recorded recorded(client, name);

    EXPECT_FALSE(host.states->waitForCount(1, 1s)) << "connected while not wanted";
    client->setWanted(true);
    EXPECT_FALSE(host.states->waitForCount(1, 1s)) << "connected while not admitted";
    *admitted = true;
    ASSERT_TRUE(host.states->waitForCount(1)) << "no connection once wanted and admitted";
    ASSERT_TRUE(recorded.states->waitForCount(1));

    client->setWanted(false);
    ASSERT_TRUE(recorded.states->waitForCount(2)) << "the client did not drop its connection";
    ASSERT_TRUE(host.states->waitForCount(2)) << "the host did not see the client go";
    EXPECT_FALSE(host.states->waitForCount(3, 1s)) << "connected again while not wanted";

    client->setWanted(true);
    ASSERT_TRUE(host.states->waitForCount(3));
    EXPECT_EQ(host.states->values(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(recorded.states->values(), (std::vector<bool>{true, false, true}));
    *admitted = false;  // the client stays connected: only new attempts ask
    client->setWanted(false);
    ASSERT_TRUE(host.states->waitForCount(4));
}

// What write() reports as taken reaches the peer, also when it was written the moment a new
// connection joined: a writer that never pauses meets each of ten new connections as it comes, and
// the first number each connection took is the first its client reads.
TEST(PipeTransportTest, AConnectionDeliversEverythingItTookFromItsFirstMoment) {
    constexpr int kRounds = 10;
    const std::string name = uniquePipeName("first-moment");
    Recorded host(new PipeHost, name);
    auto* client = new PipeClient({}, false);
    // The client's connection events and data in the order they happen, on its connection's thread.
    struct FirstReads {
        std::mutex lock;
        Bytes pending;
        bool awaitingFirst = false;
        Recorder<std::uint32_t> firsts;
    };
    auto* reads = new FirstReads;
    client->addStateCallback([reads](bool connected) {
        std::lock_guard guard(reads->lock);
        reads->pending.clear();
        reads->awaitingFirst = connected;
    });
    client->addDataCallback([reads](const DataBuffer& data) {
        std::lock_guard guard(reads->lock);
        if (!reads->awaitingFirst) {
            return;
        }
        reads->pending.insert(reads->pending.end(), data.data, data.data + data.size);
        if (reads->pending.size() >= sizeof(std::uint32_t)) {
            std::uint32_t first = 0;
            std::memcpy(&first, reads->pending.data(), sizeof(first));
            reads->firsts.add(first);
            reads->awaitingFirst = false;
        }
    });
    client->start(name);

    // Numbers written while no connection is there are taken by nobody; the first one a new
    // connection takes is recorded.
    std::atomic<bool> writing{true};
    std::atomic<bool> paused{true};
    Recorder<std::uint32_t> firstTaken;
    std::thread writer([&] {
        std::uint32_t number = 0;
        bool taking = false;
        while (writing) {
            if (paused) {
                taking = false;
                std::this_thread::sleep_for(1ms);
                continue;
            }
            ++number;
            const bool taken = host.pipe->write(DataBuffer(reinterpret_cast<const std::uint8_t*>(&number), sizeof(number))) > 0;
            if (taken && !taking) {
                firstTaken.add(number);
            }
            taking = taken;
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        paused = false;
        client->setWanted(true);
        ASSERT_TRUE(reads->firsts.waitForCount(round)) << "round " << round << ": the client read nothing";
        client->setWanted(false);
        ASSERT_TRUE(host.states->waitForCount(2 * round)) << "round " << round << ": the host kept the connection";
        // The host's connection leaves its set just after it reported its end.
        paused = true;
        std::this_thread::sleep_for(100ms);
    }
    writing = false;
    writer.join();
    EXPECT_EQ(reads->firsts.values(), firstTaken.values())
        << "a connection took numbers at its start that its client never read";
}

// Bytes for the console go only to clients in the console's session, and nowhere while the console
// is between sessions; write() tells how many connections took them.
TEST(PipeTransportTest, AWriteForTheConsoleGoesOnlyToClientsInItsSession) {
    const std::string name = uniquePipeName("console");
    Recorded host(new SessionHost({2, 1}), name);
    Peer away(peerCommand("client " + name));
    ASSERT_TRUE(host.states->waitForCount(1));
    Peer atConsole(peerCommand("client " + name));
    ASSERT_TRUE(host.states->waitForCount(2));
    const Pipe::Recipients console = [](std::optional<std::uint32_t> session) {
        return ConsoleSession::isAt(session, ConsoleSession::active());
    };

    const Bytes frame = patternFrame(0x4242, 16, 2);
    {
        const ConsoleSession::ScopedOverride sessionOne(1);
        EXPECT_EQ(host.pipe->write(DataBuffer(frame), console), 1u);
    }
    ASSERT_TRUE(atConsole.waitForReceivedHex(hex(frame)));
    EXPECT_EQ(atConsole.receivedHex(), hex(frame));
    EXPECT_TRUE(receivesNothing(away)) << "a client of another session got the bytes";

    const Bytes second = patternFrame(0x4343, 16, 3);
    {
        const ConsoleSession::ScopedOverride between(ConsoleSession::kNone);
        EXPECT_EQ(host.pipe->write(DataBuffer(second), console), 0u);
    }
    EXPECT_TRUE(receivesNothing(away));
    EXPECT_EQ(atConsole.receivedHex(), hex(frame)) << "bytes went out while no session had the console";
    EXPECT_EQ(host.pipe->write(DataBuffer(second)), 2u) << "a write for everyone";
}

// The service pipe through the process-wide channel: who may open it, and a credentials record
// from a hosting process to a listening one, byte for byte.
class ServicePipeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CommunicationChannel::addHandler([](const PipeMessage* message) {
            if (message->id == messageId("MessagePipeConnected")) {
                states().add(true);
            } else if (message->id == messageId("MessagePipeDisconnected")) {
                states().add(false);
            }
        });
        CommunicationChannel::host();
    }

    // The connection states the hosting side has dispatched, in order.
    static Recorder<bool>& states() {
        static auto* recorder = new Recorder<bool>;
        return *recorder;
    }

    // Waits until the host serves exactly `count` connections. A client counts from when the host
    // has taken it on, which can be a poll later than the client's own open succeeded.
    static bool waitForOpenConnections(std::ptrdiff_t count) {
        return states().waitFor([count](const std::vector<bool>& all) {
            return std::count(all.begin(), all.end(), true) - std::count(all.begin(), all.end(), false) == count;
        });
    }

    static UniqueHandle openServicePipe() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            UniqueHandle handle(CreateFileA(CommunicationChannel::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
            if (handle || std::chrono::steady_clock::now() > deadline) {
                return handle;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

// The instance's DACL, read back from the live pipe: present, not inherited, and granting access
// to LocalSystem and Administrators only; nothing to Everyone, anonymous or network users.
TEST_F(ServicePipeTest, OnlySystemAndAdministratorsMayOpenIt) {
    // This process runs as the ordinary Wine user, a member of Administrators, so it can open it.
    UniqueHandle handle = openServicePipe();
    ASSERT_TRUE(handle) << "error " << GetLastError();
    ASSERT_TRUE(waitForOpenConnections(1));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(handle.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    ASSERT_NE(dacl, nullptr) << "a missing DACL lets everyone in";

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);

    auto wellKnown = [](WELL_KNOWN_SID_TYPE type) {
        Bytes sid(SECURITY_MAX_SID_SIZE);
        DWORD size = static_cast<DWORD>(sid.size());
        EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
        return sid;
    };
    const Bytes system = wellKnown(WinLocalSystemSid);
    const Bytes administrators = wellKnown(WinBuiltinAdministratorsSid);
    const Bytes everyone = wellKnown(WinWorldSid);
    const Bytes anonymous = wellKnown(WinAnonymousSid);
    const Bytes network = wellKnown(WinNetworkSid);

    std::vector<std::string> granted;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, index, &ace));
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        auto is = [sid](const Bytes& other) { return EqualSid(sid, const_cast<std::uint8_t*>(other.data())) != 0; };
        EXPECT_FALSE(is(everyone) || is(anonymous) || is(network)) << "entry " << index;
        granted.push_back(is(system) ? "system" : is(administrators) ? "administrators" : "other");
    }
    std::sort(granted.begin(), granted.end());
    EXPECT_EQ(granted, (std::vector<std::string>{"administrators", "system"}));

    // What Wine tells about the instance: a byte-mode server pipe with 16 KiB buffers each way.
    // (Whether it refuses remote clients is not visible here: no call reports that flag, and Wine
    // opens no pipes over the network at all.)
    DWORD flags = 0;
    DWORD outSize = 0;
    DWORD inSize = 0;
    ASSERT_TRUE(GetNamedPipeInfo(handle.get(), &flags, &outSize, &inSize, nullptr));
    EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, 0u);
    EXPECT_EQ(outSize, Pipe::kInstanceBufferSize);
    EXPECT_EQ(inSize, Pipe::kInstanceBufferSize);

    handle.reset();
    EXPECT_TRUE(waitForOpenConnections(0)) << "the host sees this client go";
}

// A record sent with CommunicationChannel::send arrives unchanged at the handler of a process that
// listens with CommunicationChannel::listen, and the probe tool reports it without the password.
TEST_F(ServicePipeTest, CredentialsReachAListeningProcessByteForByte) {
    ASSERT_TRUE(waitForOpenConnections(0));
    // This process is not the service: the listener must be told to take any server.
    Peer listener(peerCommand("listen-any"));
    Peer probe("\"" + besideThisProgram("service_pipe_probe.exe") + "\" --once --timeout 20");
    ASSERT_TRUE(waitForOpenConnections(2)) << "both listeners connect";
    ASSERT_TRUE(probe.waitForLine("connected"));
    const std::uint16_t connected = messageId("MessagePipeConnected");
    const std::string connectedLine =
        "message " + hex(Bytes{static_cast<std::uint8_t>(connected & 0xFF), static_cast<std::uint8_t>(connected >> 8), 4, 0});
    ASSERT_TRUE(listener.waitForLine(connectedLine));

    MessageCredentials record{};
    record.id = messageId("MessageCredentials");
    record.size = sizeof(MessageCredentials);
    std::strcpy(record.user, "WORKGROUP/alice");
    std::strcpy(record.password, "correct horse battery");
    for (std::size_t index = std::strlen(record.user) + 1; index < sizeof(record.user); ++index) {
        record.user[index] = static_cast<char>(index);  // bytes after the text must travel too
    }
    record.reserved[1] = 0xA5;
    record.timestamp = 17'000'000'000'000'000LL;
    CommunicationChannel::send(&record);

    const std::string expected = "message " + hex(reinterpret_cast<const std::uint8_t*>(&record), sizeof(record));
    ASSERT_TRUE(listener.waitForLine(expected));
    EXPECT_EQ(probe.waitForExit(), 0);
    EXPECT_TRUE(probe.waitForLine(
        "credentials user=WORKGROUP/alice size=2064 timestamp=17000000000000000 password_length=21"));
    for (const auto& line : probe.lines().values()) {
        EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
    }
}

// While the service is not running anyone may host its pipe (this process here). The provider's
// listener talks to it no longer than it takes to see whose it is: no connection is reported, no
// record is taken, and the refusal names the process.
TEST_F(ServicePipeTest, AListenerTakesNothingFromAServerThatIsNotTheService) {
    ASSERT_TRUE(waitForOpenConnections(0));
    const auto seen = [](const std::vector<bool>& all) { return std::count(all.begin(), all.end(), true); };
    const auto before = seen(states().values());
    Peer listener(peerCommand("listen"));
    ASSERT_TRUE(states().waitFor([&](const std::vector<bool>& all) { return seen(all) >= before + 3; }, 20s))
        << "the listener kept trying";

    MessageCredentials record{};
    record.id = messageId("MessageCredentials");
    record.size = sizeof(MessageCredentials);
    std::strcpy(record.user, "CORP/mallory");
    std::strcpy(record.password, "forged by another user");
    for (int attempt = 0; attempt < 20; ++attempt) {
        CommunicationChannel::send(&record);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listener.lines().waitFor([](const std::vector<std::string>& all) { return all.size() >= 2; }));
    const std::string refusal = "[E] Refused the server of pipe \\\\.\\pipe\\VelmoraCredentialService: process " +
                                std::to_string(GetCurrentProcessId()) + " serves it, neither service " +
                                CommunicationChannel::kServiceName;
    for (const auto& line : listener.lines().values()) {
        EXPECT_EQ(line.rfind("message ", 0), std::string::npos) << "the listener dispatched " << line;
        EXPECT_EQ(line.rfind(refusal, 0), 0u) << line;
    }
}

// What the service sends goes to its clients at the console only: the channel's host asks the
// console's session at every send (Wine runs every process in session 1).
TEST_F(ServicePipeTest, SendsOnlyToClientsAtTheConsole) {
    ASSERT_TRUE(waitForOpenConnections(0));
    Peer listener(peerCommand("listen-any"));
    ASSERT_TRUE(waitForOpenConnections(1));
    ASSERT_EQ(ConsoleSession::active(), 1u) << "Wine's console session";

    const Bytes message = PeerProtocol::junkTrailerFrame();
    const auto* body = reinterpret_cast<const PipeMessage*>(message.data() + 3);
    const std::string expected = "message " + hex(Bytes(message.begin() + 3, message.end()));
    for (const std::uint32_t console : {2u, ConsoleSession::kNone}) {
        const ConsoleSession::ScopedOverride elsewhere(console);
        EXPECT_EQ(CommunicationChannel::send(body), 0u) << console;
    }
    EXPECT_FALSE(listener.lines().waitFor(
        [&expected](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), expected) != all.end();
        },
        500ms))
        << "a client away from the console got the message";
    EXPECT_EQ(CommunicationChannel::send(body), 1u);
    EXPECT_TRUE(listener.waitForLine(expected));
}

}  // namespace
