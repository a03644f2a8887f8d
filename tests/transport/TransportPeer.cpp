// The other process of the transport tests. It reports what it sees as lines on stdout, flushed
// one by one, and runs until the test ends it:
//   transport_peer client <pipe>      a PipeClient: "state 1", "state 0", "data <hex>" per chunk read
//   transport_peer host <pipe>        a PipeHost: "started", then "state 1" and "state 0"
//   transport_peer listen             CommunicationChannel::listen: "message <hex>" per message
//   transport_peer listen-any         the same with CommunicationChannel::listenToAnyServer
//   transport_peer junk <pipe> <n>    a plain client that writes n junk bytes and one frame: "sent"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/CommunicationChannel.h"
#include "shared/PipeClient.h"
#include "shared/PipeHost.h"
#include "tests/transport/PeerProtocol.h"

namespace {

std::mutex& outputLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void printLine(const std::string& line) {
    std::lock_guard guard(outputLock());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void runForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void reportOn(Pipe& pipe) {
    pipe.addStateCallback([](bool connected) { printLine(connected ? "state 1" : "state 0"); });
    pipe.addDataCallback([](const DataBuffer& data) { printLine("data " + PeerProtocol::hex(data.data, data.size)); });
}

int writeJunk(const std::string& name, std::size_t count) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        printLine("open failed");
        return 1;
    }
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(0x30 + index % 64);
    }
    const auto frame = PeerProtocol::junkTrailerFrame();
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    DWORD written = 0;
    // Blocking handle: returns once the host has taken everything.
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    printLine("sent " + std::to_string(written));
    runForever();  // keeps the connection open until the test ends this process
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "client") {
        auto* client = new PipeClient;
        reportOn(*client);
        client->start(args[1]);
        runForever();
    }
    if (args.size() == 2 && args[0] == "host") {
        auto* host = new PipeHost;
        reportOn(*host);
        host->start(args[1]);
        printLine("started");
        runForever();
    }
    if (args.size() == 1 && (args[0] == "listen" || args[0] == "listen-any")) {
        CommunicationChannel::addHandler([](const PipeMessage* message) {
            printLine("message " + PeerProtocol::hex(reinterpret_cast<const std::uint8_t*>(message), message->size));
        });
        if (args[0] == "listen") {
            CommunicationChannel::listen();
        } else {
            CommunicationChannel::listenToAnyServer();
        }
        runForever();
    }
    if (args.size() == 3 && args[0] == "junk") {
        return writeJunk(args[1], std::strtoul(args[2].c_str(), nullptr, 10));
    }
    std::fprintf(stderr, "usage: transport_peer client|host <pipe> | listen | listen-any | junk <pipe> <count>\n");
    return 2;
}
