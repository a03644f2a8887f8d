// A test host of the real service pipe, playing the service for the provider: it hosts the pipe
// and sends a message for each command read from standard input:
//   send <user> <password> [<age in seconds>]   a MessageCredentials
//   readers <0|1>                               a MessageReaderState: no card reader open, or one
//   refuse <reason code> [<age in seconds>]     a MessageCardRefused
// A time stamp is the current time minus the age (default 0). It prints one flushed line per
// event: "hosting", "connected", "disconnected", "sent <user>", "sent readers <n>", "sent refusal
// <code>". It ends when its input ends.
//
// The provider talks only to the process that the service control manager runs as the service,
// so by default the host runs as that service: this program installs itself as a service of the
// credential service's name (started on demand, "--service"), relays its standard input to it and
// its lines back over two pipes of their own, and stops and deletes it when its input ends. The
// service goes, and deletes its entry, as soon as this relay is gone, however it ended.
//   provider_test_pipe_host              the relay and the service, as described
//   provider_test_pipe_host --impostor   the host in this very process, with a pipe anyone may
//                                        open: another program holding the name while the
//                                        service is stopped
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "service/ServiceHandle.h"
#include "service/ServiceInterface.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"
#include "shared/MessageCardRefused.h"
#include "shared/MessageCredentials.h"
#include "shared/MessageReaderState.h"
#include "shared/PipeSecurity.h"
#include "shared/SecureWipe.h"
#include "shared/SystemClock.h"
#include "shared/UniqueHandle.h"

namespace {

constexpr char kCommandPipe[] = "\\\\.\\pipe\\velmora-test-service-host-commands";
constexpr char kOutputPipe[] = "\\\\.\\pipe\\velmora-test-service-host-output";

// Where the lines go: standard output, or the relay's pipe in the service.
std::mutex& outputLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
HANDLE outputPipe = nullptr;

void printLine(const std::string& line) {
    std::lock_guard guard(outputLock());
    if (outputPipe != nullptr) {
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(outputPipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void onMessage(const PipeMessage* message) {
    if (message->id == messageId("MessagePipeConnected")) {
        printLine("connected");
    } else if (message->id == messageId("MessagePipeDisconnected")) {
        printLine("disconnected");
    }
}

void sendCredentials(const std::string& user, const std::string& password, long ageSeconds) {
    MessageCredentials message;
    std::memset(&message, 0, sizeof(message));
    message.id = messageId("MessageCredentials");
    message.size = sizeof(MessageCredentials);
    std::strncpy(message.user, user.c_str(), sizeof(message.user) - 1);
    std::strncpy(message.password, password.c_str(), sizeof(message.password) - 1);
    message.timestamp = SystemClock::now() - ageSeconds * SystemClock::kTicksPerSecond;
    CommunicationChannel::send(&message);
    secureWipe(&message, sizeof(message));
    printLine("sent " + user);
}

void sendReaderState(int open) {
    MessageReaderState message;
    std::memset(&message, 0, sizeof(message));
    message.id = kMessageReaderStateId;
    message.size = sizeof(message);
    message.readersOpen = static_cast<std::uint8_t>(open);
    CommunicationChannel::send(&message);
    printLine("sent readers " + std::to_string(open));
}

void sendRefusal(int reason, long ageSeconds) {
    MessageCardRefused message;
    std::memset(&message, 0, sizeof(message));
    message.id = kMessageCardRefusedId;
    message.size = sizeof(message);
    message.reason = static_cast<std::uint16_t>(reason);
    message.timestamp = SystemClock::now() - ageSeconds * SystemClock::kTicksPerSecond;
    CommunicationChannel::send(&message);
    printLine("sent refusal " + std::to_string(reason));
}

void runCommand(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "send") {
        std::string user;
        std::string password;
        long ageSeconds = 0;
        words >> user >> password >> ageSeconds;
        sendCredentials(user, password, ageSeconds);
    } else if (command == "readers") {
        int open = 0;
        words >> open;
        sendReaderState(open);
    } else if (command == "refuse") {
        int reason = 0;
        long ageSeconds = 0;
        words >> reason >> ageSeconds;
        sendRefusal(reason, ageSeconds);
    }
}

// Calls `onLine` for every line read from `handle` until it ends.
void readLines(HANDLE handle, const std::function<void(const std::string&)>& onLine) {
    std::string pending;
    char buffer[512];
    DWORD count = 0;
    while (ReadFile(handle, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
        pending.append(buffer, count);
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            onLine(line);
            pending.erase(0, end + 1);
        }
    }
}

int runImpostor() {
    CommunicationChannel::addHandler(onMessage);
    // No access control at all, as a squatter would make it.
    CommunicationChannel::messagePipe().host(CommunicationChannel::kServicePipeName, PipeSecurity{"D:NO_ACCESS_CONTROL"});
    printLine("hosting");
    for (std::string line; std::getline(std::cin, line);) {
        runCommand(line);
    }
    return 0;
}

class TestHostService : public ServiceInterface {
public:
    const char* getDisplayName() override { return "Velmora test host of the service pipe"; }
    const char* getDescription() override { return "Plays the credential service for the provider's tests"; }
    const char* getName() override { return CommunicationChannel::kServiceName; }

protected:
    bool onStart() override {
        std::thread([this] { serve(); }).detach();
        return true;
    }

private:
    void serve() {
        // The service of an earlier run may still hold these names for a moment after it stopped.
        UniqueHandle commands;
        UniqueHandle output;
        for (int attempt = 0; attempt < 100 && !(commands && output); ++attempt) {
            if (!commands) {
                commands.reset(CreateNamedPipeA(kCommandPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                                4096, 0, nullptr));
            }
            if (!output) {
                output.reset(CreateNamedPipeA(kOutputPipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                              4096, 0, nullptr));
            }
            if (!(commands && output)) {
                Sleep(100);
            }
        }
        if (commands && output && (ConnectNamedPipe(output.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) &&
            (ConnectNamedPipe(commands.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)) {
            {
                std::lock_guard guard(outputLock());
                outputPipe = output.get();
            }
            CommunicationChannel::addHandler(onMessage);
            CommunicationChannel::host();
            printLine("hosting");
            readLines(commands.get(), runCommand);
            std::lock_guard guard(outputLock());
            outputPipe = nullptr;
        }
        // The relay is gone: so is this service, and its entry with it.
        {
            const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
            const ServiceHandle service(OpenServiceA(manager.get(), getName(), DELETE));
            DeleteService(service.get());
        }
        controlHandler(SERVICE_CONTROL_STOP);
    }
};

UniqueHandle openWithin(const char* name, DWORD access, int seconds) {
    for (int attempt = 0; attempt < seconds * 20; ++attempt) {
        UniqueHandle handle(CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (handle) {
            return handle;
        }
        Sleep(50);
    }
    return {};
}

// Stops and deletes the service of that name, and waits until it is gone: one that an earlier run
// left may still be stopping, or marked for deletion.
bool removeService(const char* name) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        {
            const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            const ServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_ALL_ACCESS));
            if (!service) {
                return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
            }
            SERVICE_STATUS status{};
            if (QueryServiceStatus(service.get(), &status)) {
                if (status.dwCurrentState == SERVICE_RUNNING) {
                    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
                } else if (status.dwCurrentState == SERVICE_STOPPED) {
                    DeleteService(service.get());
                }
            }
        }
        Sleep(100);
    }
    return false;
}

int runRelay() {
    TestHostService service;
    if (!removeService(service.getName())) {
        printLine("error: an earlier test service could not be removed");
        return 1;
    }
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const std::string command = "\"" + executablePath() + "\" --service";
    const ServiceHandle created(CreateServiceA(manager.get(), service.getName(), service.getDisplayName(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    if (!created || !StartServiceA(created.get(), 0, nullptr)) {
        printLine("error: the test service did not start: " + std::to_string(GetLastError()));
        return 1;
    }
    const UniqueHandle output = openWithin(kOutputPipe, GENERIC_READ, 30);
    UniqueHandle commands = openWithin(kCommandPipe, GENERIC_WRITE, 30);
    if (!output || !commands) {
        printLine("error: the test service did not answer");
        return 1;
    }
    static std::atomic<bool> ending{false};
    std::thread([handle = output.get()] {
        readLines(handle, printLine);
        if (!ending) {
            printLine("error: the test service ended");
            ExitProcess(1);
        }
    }).detach();
    for (std::string line; std::getline(std::cin, line);) {
        line += "\n";
        DWORD written = 0;
        WriteFile(commands.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // Closing the command pipe ends the service, which deletes its entry; this waits for that.
    ending = true;
    commands.reset();
    return removeService(service.getName()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--impostor") {
        return runImpostor();
    }
    if (mode == "--service") {
        TestHostService service;
        return service.run() ? 0 : 1;
    }
    return runRelay();
}
