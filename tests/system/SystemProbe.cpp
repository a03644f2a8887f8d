// system_probe: the system test's hands inside Wine, for what the stand-ins do not do. One flushed
// line per fact on standard output; exit code 0, or 1 when the step failed (with the reason).
//
//   system_probe counts <program.exe>
//       "pid=<p> threads=<t> handles=<h>" of the running process with that file name.
//   system_probe cycles <pipe> <count> [--quick-every <k>]
//       <count> clients that each connect, stay until the host has taken them (it is listening
//       with its next instance) and leave; every k-th one leaves at once instead, before the host
//       can have seen it. Prints "cycles=<n> quick=<q> ms=<elapsed>".
//   system_probe send <pipe> <hex>
//       A rogue client: writes the bytes, stays half a second so the host reads them, and leaves.
//   system_probe host <pipe>
//       Hosts the pipe; prints "client connected"/"client disconnected" and writes the bytes of
//       every "hex <bytes>" line of standard input to the connected client ("sent <n>"). Ends
//       when standard input ends.
//   system_probe start-service <name>
//       Starts the service and prints "running" as soon as the service control manager says so.
//   system_probe squat <pipe>
//       Another program holding the pipe's name: creates the pipe first, with no DACL (everyone
//       may open it or add instances), keeps its one instance busy with a client of its own and
//       prints "squatting"; when standard input ends it lets the name go and prints "released".
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "service/ServiceHandle.h"
#include "shared/PipeHost.h"
#include "shared/UniqueHandle.h"

namespace {

void printLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int failWith(const std::string& reason) {
    printLine("error: " + reason + " (" + std::to_string(GetLastError()) + ")");
    return 1;
}

bool parseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); index += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(index, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

DWORD processIdOf(const std::string& program) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (lstrcmpiA(entry.szExeFile, program.c_str()) == 0) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

int threadCount(DWORD processId) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = snapshot && Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        count += entry.th32OwnerProcessID == processId ? 1 : 0;
    }
    return count;
}

// One row of the system's handle table (information class 16): the owner's process id, the
// object's type and flags, the handle's value, the object's address and the granted access.
struct HandleTableEntry {
    ULONG ownerProcessId;
    UCHAR objectType;
    UCHAR flags;
    USHORT value;
    void* object;
    ULONG access;
};
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The handles the process holds, counted in the system's handle table: Wine's
// GetProcessHandleCount answers 0 for every process.
long handleCount(DWORD processId) {
    std::vector<std::uint8_t> table(1 << 20);
    NTSTATUS status = kInfoLengthMismatch;
    while ((status = NtQuerySystemInformation(kSystemHandleInformation, table.data(),
                                              static_cast<ULONG>(table.size()), nullptr)) == kInfoLengthMismatch) {
        table.resize(table.size() * 2);
    }
    if (status < 0) {
        return -1;
    }
    // The row count, then the rows at pointer alignment.
    const ULONG rows = *reinterpret_cast<const ULONG*>(table.data());
    const auto* entries = reinterpret_cast<const HandleTableEntry*>(table.data() + sizeof(void*));
    long count = 0;
    for (ULONG row = 0; row < rows; ++row) {
        count += entries[row].ownerProcessId == processId ? 1 : 0;
    }
    return count;
}

int counts(const std::string& program) {
    const DWORD processId = processIdOf(program);
    if (processId == 0) {
        return failWith("no process " + program);
    }
    const long handles = handleCount(processId);
    if (handles < 0) {
        return failWith("no handle table");
    }
    printLine("pid=" + std::to_string(processId) + " threads=" + std::to_string(threadCount(processId)) +
              " handles=" + std::to_string(handles));
    return 0;
}

// Opens a client end of the pipe, waiting up to `seconds` for a free instance.
UniqueHandle openClient(const std::string& pipe, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        UniqueHandle handle(CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
        if (handle) {
            return handle;
        }
        WaitNamedPipeA(pipe.c_str(), 1000);
    }
    return {};
}

int cycles(const std::string& pipe, long count, long quickEvery) {
    const auto start = std::chrono::steady_clock::now();
    long quick = 0;
    for (long cycle = 1; cycle <= count; ++cycle) {
        UniqueHandle client = openClient(pipe, 10);
        if (!client) {
            return failWith("cycle " + std::to_string(cycle) + ": could not connect");
        }
        if (quickEvery > 0 && cycle % quickEvery == 0) {
            ++quick;
            continue;
        }
        // The host makes its next instance only once it has taken this client.
        if (!WaitNamedPipeA(pipe.c_str(), 10000)) {
            return failWith("cycle " + std::to_string(cycle) + ": the host did not take the client");
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    printLine("cycles=" + std::to_string(count) + " quick=" + std::to_string(quick) +
              " ms=" + std::to_string(elapsed.count()));
    return 0;
}

int send(const std::string& pipe, const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    if (!parseHex(hex, bytes)) {
        printLine("error: bad hex");
        return 1;
    }
    UniqueHandle client = openClient(pipe, 10);
    if (!client) {
        return failWith("could not connect to " + pipe);
    }
    DWORD written = 0;
    if (!WriteFile(client.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        return failWith("write failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    printLine("sent " + std::to_string(written));
    return 0;
}

int host(const std::string& pipe) {
    // Never destroyed: its threads run until the process ends.
    auto* pipeHost = new PipeHost;
    pipeHost->addStateCallback(
        [](bool connected) { printLine(connected ? "client connected" : "client disconnected"); });
    pipeHost->start(pipe);
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::uint8_t> bytes;
        if (line.rfind("hex ", 0) != 0 || !parseHex(line.substr(4), bytes)) {
            printLine("error: expected hex <bytes>");
            continue;
        }
        pipeHost->write(DataBuffer(bytes));
        printLine("sent " + std::to_string(bytes.size()));
    }
    // Time for the last write to go out (the connection writes every 10 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fflush(stdout);
    ExitProcess(0);
}

int startService(const std::string& name) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return failWith("no service control manager");
    }
    ServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service || !StartServiceA(service.get(), 0, nullptr)) {
        return failWith("could not start " + name);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) {
            return failWith("no status of " + name);
        }
        if (status.dwCurrentState == SERVICE_RUNNING) {
            printLine("running");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    printLine("error: " + name + " did not reach running in 30 s");
    return 1;
}

int squat(const std::string& pipe) {
    SECURITY_DESCRIPTOR openToAll{};
    if (!InitializeSecurityDescriptor(&openToAll, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&openToAll, TRUE, nullptr, FALSE)) {
        return failWith("no security descriptor");
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &openToAll, FALSE};
    UniqueHandle instance(CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes));
    if (!instance) {
        return failWith("could not create " + pipe);
    }
    // Busy with our own client, the instance takes nobody else: a client of the name can only
    // reach instances that another program adds to this pipe.
    UniqueHandle ownClient(
        CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!ownClient) {
        return failWith("could not open " + pipe);
    }
    printLine("squatting");
    for (std::string line; std::getline(std::cin, line);) {
    }
    ownClient.reset();
    instance.reset();
    printLine("released");
    return 0;
}

int usage() {
    std::fputs("usage: system_probe counts <program.exe> | cycles <pipe> <count> [--quick-every <k>] |\n"
               "       send <pipe> <hex> | host <pipe> | start-service <name> | squat <pipe>\n",
               stderr);
    return 2;
}

bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "counts") {
        return counts(args[1]);
    }
    if ((args.size() == 3 || args.size() == 5) && args[0] == "cycles") {
        long count = 0;
        long quickEvery = 0;
        if (!parseNumber(args[2].c_str(), count) ||
            (args.size() == 5 && (args[3] != "--quick-every" || !parseNumber(args[4].c_str(), quickEvery)))) {
            return usage();
        }
        return cycles(args[1], count, quickEvery);
    }
    if (args.size() == 3 && args[0] == "send") {
        return send(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "host") {
        return host(args[1]);
    }
    if (args.size() == 2 && args[0] == "start-service") {
        return startService(args[1]);
    }
    if (args.size() == 2 && args[0] == "squat") {
        return squat(args[1]);
    }
    return usage();
}
