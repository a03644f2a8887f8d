// quillon_standin: plays the display control application for the service's control-pipe reader,
// on machines without the display and in tests. It hosts the control pipe, prints every message a
// client sends (the service's identification) as one line on standard output, and reports one
// card tap for every payload given on the command line or read, one per line, from standard input.
//
//   quillon_standin [--pipe NAME] [--exit-after SECONDS] [--hold SECONDS] [PAYLOAD...]
//
// A card waits until a client is connected, or with --hold at most that long: a display reports a
// tap to whoever listens at that moment, so a card held for a client that came much later would be
// a tap from the past. The program ends when standard input ends (once the cards have gone out)
// or after --exit-after seconds, whichever comes first. A line `junk <count>` of standard input
// writes <count> bytes of junk (none of them a frame's first byte) to the client instead of a
// card. Status lines go to standard error; card payloads are never printed.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/readers/ControlFrames.h"
#include "shared/PipeHost.h"
#include "tools/quillon_standin/NfcMessage.h"

namespace {

// Time the pipe needs to write out what was queued last (a few poll passes).
constexpr auto kFlushTime = std::chrono::milliseconds(300);

struct Options {
    std::string pipeName = kControlPipeName;
    int exitAfterSeconds = -1;
    std::optional<std::chrono::seconds> hold;
    std::vector<std::string> payloads;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--pipe" && index + 1 < argc) {
            options.pipeName = argv[++index];
        } else if (argument == "--exit-after" && index + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++index], &end, 10);
            if (*end != '\0' || seconds < 0 || seconds > 86400) {
                return false;
            }
            options.exitAfterSeconds = static_cast<int>(seconds);
        } else if (argument == "--hold" && index + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++index], &end, 10);
            if (*end != '\0' || seconds < 0 || seconds > 86400) {
                return false;
            }
            options.hold = std::chrono::seconds(seconds);
        } else if (argument.rfind("--", 0) == 0) {
            return false;
        } else {
            options.payloads.push_back(argument);
        }
    }
    return true;
}

[[noreturn]] void exitNow() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Ends the pipe threads too; nothing of them needs an orderly end.
    ExitProcess(0);
}

// The host end of the control pipe and the number of clients on it.
class ControlPipe {
public:
    ControlPipe(const std::string& name, std::optional<std::chrono::seconds> hold) : hold_(hold) {
        host_->addDataCallback([this](const DataBuffer& data) { onData(data); });
        host_->addStateCallback([this](bool connected) { onState(connected); });
        host_->start(name);
    }

    // Reports one card tap once a client is connected.
    void sendCard(const std::string& payload) {
        if (!waitForClient()) {
            std::cerr << "card dropped: no client within " << hold_->count() << " s" << std::endl;
            return;
        }
        const std::vector<std::uint8_t> frame = nfcMessageFrame(payload);
        if (frame.empty()) {
            std::cerr << "card payload too long, not sent" << std::endl;
            return;
        }
        host_->write(DataBuffer(frame));
        std::cerr << "card sent" << std::endl;
    }

    // Bytes a broken display application might send; none is '#', so the client skips them all.
    void sendJunk(std::size_t count) {
        if (!waitForClient()) {
            std::cerr << "junk dropped: no client within " << hold_->count() << " s" << std::endl;
            return;
        }
        std::mt19937 generator(static_cast<std::uint32_t>(count));
        std::uniform_int_distribution<int> byte(0, 254);
        std::vector<std::uint8_t> junk(count);
        for (std::uint8_t& value : junk) {
            const int drawn = byte(generator);
            value = static_cast<std::uint8_t>(drawn >= '#' ? drawn + 1 : drawn);
        }
        host_->write(DataBuffer(junk));
        std::cerr << "junk sent " << count << std::endl;
    }

private:
    bool waitForClient() {
        std::unique_lock lock(lock_);
        const auto connected = [this] { return connections_ > 0; };
        if (!hold_) {
            connectedChanged_.wait(lock, connected);
            return true;
        }
        return connectedChanged_.wait_for(lock, *hold_, connected);
    }

    void onData(const DataBuffer& data) {
        takeControlFrames(received_, data, PendingInput::Clock::now(), invalidHeaders_,
                          [](const DataBuffer& body) { std::cout << body.toString() << std::endl; });
    }

    void onState(bool connected) {
        {
            std::lock_guard guard(lock_);
            connections_ += connected ? 1 : -1;
        }
        connectedChanged_.notify_all();
        std::cerr << (connected ? "client connected" : "client disconnected") << std::endl;
    }

    const std::optional<std::chrono::seconds> hold_;
    PipeHost* host_ = new PipeHost;  // runs until the process ends, like every pipe
    PendingInput received_{"frame"};
    ErrorBudget invalidHeaders_{"invalid control frame headers"};
    std::mutex lock_;
    std::condition_variable connectedChanged_;
    int connections_ = 0;
};

std::string trimmed(std::string line) {
    const auto end = line.find_last_not_of(" \t\r\n");
    line.erase(end == std::string::npos ? 0 : end + 1);
    const auto start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: quillon_standin [--pipe NAME] [--exit-after SECONDS] [--hold SECONDS] [PAYLOAD...]"
                  << std::endl;
        return 2;
    }
    if (options.exitAfterSeconds >= 0) {
        std::thread([seconds = options.exitAfterSeconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            exitNow();
        }).detach();
    }

    // Never destroyed: its callbacks may run until the process ends.
    ControlPipe* pipe = new ControlPipe(options.pipeName, options.hold);
    std::cerr << "hosting " << options.pipeName << std::endl;

    for (const std::string& payload : options.payloads) {
        pipe->sendCard(payload);
    }
    for (std::string line; std::getline(std::cin, line);) {
        const std::string payload = trimmed(line);
        if (payload.rfind("junk ", 0) == 0) {
            pipe->sendJunk(std::strtoul(payload.c_str() + 5, nullptr, 10));
        } else if (!payload.empty()) {
            pipe->sendCard(payload);
        }
    }
    std::this_thread::sleep_for(kFlushTime);
    exitNow();
}
