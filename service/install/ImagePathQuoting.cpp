/*
 * Reads the service's configured binary path and, when ServiceImagePath::quoted offers a rewrite,
 * stores that path. Every failure is logged once, and the function returns without changing
 * anything.
 */
#include "service/install/ImagePathQuoting.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "service/ServiceHandle.h"
#include "service/install/ServiceImagePath.h"
#include "shared/Log.h"

void quoteOwnImagePath(const char* serviceName) {
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Without a manager the service handle stays null, so one error path covers both opens.
    const ServiceHandle service(manager ? OpenServiceA(manager.get(), serviceName,
                                                       SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG)
                                        : nullptr);
    if (!service) {
        Log::error("Could not open %s to check its binary path: %lu", serviceName, GetLastError());
        return;
    }
    DWORD needed = 0;
    // This call only asks for the needed size; it is expected to fail.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigA(service.get(), config, needed, &needed)) {
        Log::error("Could not read the configuration of %s: %lu", serviceName, GetLastError());
        return;
    }
    const std::optional<std::string> quoted =
        ServiceImagePath::quoted(config->lpBinaryPathName ? config->lpBinaryPathName : "");
    // No value: the path is left as it is and nothing is logged.
    if (!quoted) {
        return;
    }
    // SERVICE_NO_CHANGE and the null arguments keep every other field, so only the binary path
    // changes.
    if (!ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              quoted->c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        Log::error("Could not quote the binary path of %s: %lu", serviceName, GetLastError());
        return;
    }
    Log::info("Quoted the binary path of %s", serviceName);
}
