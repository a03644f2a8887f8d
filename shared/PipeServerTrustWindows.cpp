/*
 * Gathers from Windows the Facts that refusal judges for one client handle of a pipe. observe asks
 * for the server's process first and returns all-default Facts when that fails. Otherwise it asks
 * the service control manager for the service's process and, only when the two differ, reads the
 * server's token to see whether it is LocalSystem's. Every question that fails leaves its fact at
 * 0 or false.
 */
#include <windows.h>

#include <memory>
#include <type_traits>

#include "shared/PipeServerTrust.h"
#include "shared/UniqueHandle.h"

namespace PipeServerTrust {

namespace {

// Lets unique_ptr close service manager handles with CloseServiceHandle.
struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceManagerHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

std::uint32_t runningServiceProcess(const std::string& serviceName) {
    // Each failed step returns 0, the same value as a stopped service. service is declared after
    // manager, so it is closed first.
    const ServiceManagerHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return 0;
    }
    const ServiceManagerHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
        return 0;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed)) {
        return 0;
    }
    return status.dwProcessId;
}

bool runsAsLocalSystem(std::uint32_t processId) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return false;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token)) {
        return false;
    }
    // Owned from here, so every later return closes the token.
    const UniqueHandle ownedToken(token);
    // TOKEN_USER with the largest SID there is.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
        return false;
    }
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != FALSE;
}

}  // namespace

Facts observe(void* handle, const std::string& serviceName) {
    Facts facts;
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(handle, &server)) {
        return facts;
    }
    facts.serverProcess = server;
    facts.serviceProcess = runningServiceProcess(serviceName);
    // The token is asked only when the process is not the service's.
    facts.serverIsLocalSystem = facts.serverProcess != facts.serviceProcess && runsAsLocalSystem(server);
    return facts;
}

}  // namespace PipeServerTrust
