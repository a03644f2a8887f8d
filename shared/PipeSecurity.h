#pragma once

#include <string>

// Who may open the instances a PipeHost creates. The default value keeps the default security of
// the hosting account and accepts remote clients.
struct PipeSecurity {
    // Security descriptor in SDDL text; empty for the default of the hosting account.
    std::string descriptor;
    // Instances refuse clients that come over the network.
    bool rejectRemoteClients = false;

    // For the service pipe, which carries passwords in clear: only LocalSystem (LogonUI and the
    // service) and the Administrators group may open it, and only from this machine.
    static PipeSecurity systemAndAdministratorsOnly();
};
