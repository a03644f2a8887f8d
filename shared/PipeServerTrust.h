#pragma once

#include <cstdint>
#include <string>

// Whether the process that serves a pipe is the one a client means to talk to. A pipe's name
// belongs to whoever creates it first: while the service is stopped any local user can host the
// service pipe, and a provider that took its records would log on whom that user chose. So the
// provider talks only to the process the service control manager runs as the service, or to one
// that runs as LocalSystem.
namespace PipeServerTrust {

// What the system tells about the server of one open handle.
struct Facts {
    // The process at the other end of the handle; 0 when the system did not tell.
    std::uint32_t serverProcess = 0;
    // The service's process as the service control manager reports it; 0 when the service is
    // not running or the manager did not tell.
    std::uint32_t serviceProcess = 0;
    // The server process's token is LocalSystem's (S-1-5-18).
    bool serverIsLocalSystem = false;
};

// Empty when the server may be talked to; otherwise why not, for the one line the client logs.
std::string refusal(const Facts& facts, const std::string& serviceName);

// Windows build only. Asks the system about the server of `handle`, an open client handle of a
// pipe, and about the service `serviceName`. A question the system does not answer leaves its
// fact at the value that trusts nothing.
Facts observe(void* handle, const std::string& serviceName);

}  // namespace PipeServerTrust
