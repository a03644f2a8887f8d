// Real named pipes under Windows (Wine in CI): this process on one end, a peer process or a plain
// handle on the other. Every wait has a time-out, so a fault fails the test instead of hanging it.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/CommunicationChannel.h"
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
    return MessagePipe::frame(reinterpret_cast<const PipeMessage*>(message.data()));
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
    Peer listener(peerCommand("listen"));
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

}  // namespace
