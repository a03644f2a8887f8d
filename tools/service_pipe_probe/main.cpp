// A test tool: listens on the service pipe like the provider does, but to whatever process serves
// it, and prints one flushed line per event, so scripts can see what a client of the service pipe
// receives:
//   connected | disconnected | credentials user=<user> size=<size> timestamp=<t> password_length=<n>
//   reader state: open | reader state: none
//   card refused: otherSite | legacyOff | unreadable | noCardKey | code <n>
// The password itself is never printed.
//   service_pipe_probe [--once] [--timeout <seconds>]
// --once ends the probe (exit code 0) after the first credentials. --timeout ends it after that many
// seconds, printing "timeout"; the exit code is then 1 if --once was given, else 0.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "shared/CommunicationChannel.h"
#include "shared/MessageCardRefused.h"
#include "shared/MessageCredentials.h"
#include "shared/MessageReaderState.h"
#include "shared/SecureWipe.h"

namespace {

// Shared with the pipe thread, which may still call in while the process ends, so never freed.
struct ProbeState {
    std::mutex lock;
    std::condition_variable changed;
    bool credentialsSeen = false;
};

ProbeState& state() {
    static auto* instance = new ProbeState;
    return *instance;
}

void printLine(const std::string& line) {
    std::lock_guard guard(state().lock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void printCredentials(const PipeMessage* message) {
    if (message->size < sizeof(MessageCredentials)) {
        printLine("credentials size=" + std::to_string(message->size) + " (too short to read)");
        return;
    }
    MessageCredentials record;
    std::memcpy(&record, message, sizeof(record));
    const std::string user(record.user, strnlen(record.user, sizeof(record.user)));
    const std::size_t passwordLength = strnlen(record.password, sizeof(record.password));
    const long long timestamp = record.timestamp;
    secureWipe(&record, sizeof(record));
    printLine("credentials user=" + user + " size=" + std::to_string(message->size) +
              " timestamp=" + std::to_string(timestamp) + " password_length=" + std::to_string(passwordLength));
}

// Copies a fixed-size message out of the stream; false, after a line, when it came too short.
template <typename Message>
bool readWhole(const PipeMessage* message, const char* name, Message& whole) {
    if (message->size < sizeof(Message)) {
        printLine(std::string(name) + " size=" + std::to_string(message->size) + " (too short to read)");
        return false;
    }
    std::memcpy(&whole, message, sizeof(Message));
    return true;
}

void printReaderState(const PipeMessage* message) {
    MessageReaderState state;
    if (readWhole(message, "reader state", state)) {
        printLine(state.readersOpen != 0 ? "reader state: open" : "reader state: none");
    }
}

void printCardRefused(const PipeMessage* message) {
    MessageCardRefused refused;
    if (!readWhole(message, "card refused", refused)) {
        return;
    }
    switch (static_cast<CardRefusal>(refused.reason)) {
    case CardRefusal::otherSite:
        printLine("card refused: otherSite");
        break;
    case CardRefusal::legacyOff:
        printLine("card refused: legacyOff");
        break;
    case CardRefusal::unreadable:
        printLine("card refused: unreadable");
        break;
    case CardRefusal::noCardKey:
        printLine("card refused: noCardKey");
        break;
    default:
        printLine("card refused: code " + std::to_string(refused.reason));
        break;
    }
}

void onMessage(const PipeMessage* message) {
    switch (message->id) {
    case messageId("MessagePipeConnected"):
        printLine("connected");
        break;
    case messageId("MessagePipeDisconnected"):
        printLine("disconnected");
        break;
    case messageId("MessageCredentials"): {
        printCredentials(message);
        std::lock_guard guard(state().lock);
        state().credentialsSeen = true;
        state().changed.notify_all();
        break;
    }
    case kMessageReaderStateId:
        printReaderState(message);
        break;
    case kMessageCardRefusedId:
        printCardRefused(message);
        break;
    default:
        break;
    }
}

int usage() {
    std::fprintf(stderr, "usage: service_pipe_probe [--once] [--timeout <seconds>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    long timeoutSeconds = -1;
    for (int index = 1; index < argc; ++index) {
        const std::string arg = argv[index];
        if (arg == "--once") {
            once = true;
        } else if (arg == "--timeout" && index + 1 < argc) {
            char* end = nullptr;
            timeoutSeconds = std::strtol(argv[++index], &end, 10);
            if (*end != '\0' || timeoutSeconds < 0) {
                return usage();
            }
        } else {
            return usage();
        }
    }

    CommunicationChannel::addHandler(onMessage);
    CommunicationChannel::listenToAnyServer();

    std::unique_lock guard(state().lock);
    const auto finished = [once] { return once && state().credentialsSeen; };
    if (timeoutSeconds < 0) {
        state().changed.wait(guard, finished);
    } else if (!state().changed.wait_for(guard, std::chrono::seconds(timeoutSeconds), finished)) {
        std::fprintf(stdout, "timeout\n");
        std::fflush(stdout);
        return once ? 1 : 0;
    }
    return 0;
}
