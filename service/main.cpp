#include <string>

#include "service/Installation.h"
#include "service/PayloadCodec.h"
#include "service/Service.h"
#include "service/StatusProbe.h"
#include "service/StatusReport.h"
#include "service/Utf8CommandLine.h"
#include "shared/Log.h"

// velmora_credential_service: without arguments it runs as the Windows service; options install
// or remove it, print the card payload for a user name and password, or check the installation
// (-status, exit code 1 when a check fails). The exit code is otherwise 0 in every mode but a
// failed service run.
int main(int argc, char** argv) {
    if (argc < 2) {
        Log::init("Service");
        Service service;
        return service.run() ? 0 : -1;
    }
    const std::string option = argv[1];
    if (option == "-register") {
        Log::init("Service");
        Service service;
        registerInstallation(service);
    } else if (option == "-unregister") {
        Log::init("Service");
        Service service;
        unregisterInstallation(service);
    } else if (option == "-status") {
        return printStatus(evaluateStatus(gatherStatusFacts()), stdout);
    } else if (option == "-generate" && argc >= 4) {
        const auto arguments = utf8CommandLine();
        if (arguments.size() >= 4) {
            PayloadCodec::generatePayload(arguments[2].c_str(), arguments[3].c_str());
        }
    }
    return 0;
}
