#include "shared/PipeServerTrust.h"

namespace PipeServerTrust {

std::string refusal(const Facts& facts, const std::string& serviceName) {
    // Without the server's process nothing can be vouched for; 0 must never match a stopped
    // service's 0 either.
    if (facts.serverProcess == 0) {
        return "the system does not tell which process serves it";
    }
    if (facts.serverProcess == facts.serviceProcess || facts.serverIsLocalSystem) {
        return {};
    }
    const std::string service =
        facts.serviceProcess == 0 ? "which is not running" : "process " + std::to_string(facts.serviceProcess);
    return "process " + std::to_string(facts.serverProcess) + " serves it, neither service " + serviceName + " (" +
           service + ") nor LocalSystem";
}

}  // namespace PipeServerTrust
