#include <string>

#include "service/CardKeyCommands.h"
#include "service/Installation.h"
#include "service/PayloadCodec.h"
#include "service/Service.h"
#include "service/Utf8CommandLine.h"
#include "shared/Log.h"

// velmora_credential_service: without arguments it runs as the Windows service; options install
// or remove it, or print the card payload for a user name and password, or manage the site's card
// key. The exit code is 0 in every mode but a failed service run or a failed card key option.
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
    } else if (option == "-generate" && argc >= 4) {
        const auto arguments = utf8CommandLine();
        if (arguments.size() >= 4) {
            PayloadCodec::generatePayload(arguments[2].c_str(), arguments[3].c_str());
        }
    } else if (option == "-newkey") {
        return CardKeyCommands::printNewKey() ? 0 : 1;
    } else if (option == "-setkey") {
        Log::init("Service");
        return CardKeyCommands::setKey(argc >= 3 ? argv[2] : nullptr) ? 0 : 1;
    } else if (option == "-removekey") {
        Log::init("Service");
        return CardKeyCommands::removeKey() ? 0 : 1;
    } else if (option == "-legacycards") {
        Log::init("Service");
        return CardKeyCommands::setLegacyCards(argc >= 3 ? argv[2] : nullptr) ? 0 : 1;
    } else if (option == "-generate-v2") {
        const auto arguments = utf8CommandLine();
        const bool printed =
            arguments.size() >= 5 &&
            CardKeyCommands::generateV2Card(arguments[2].c_str(), arguments[3].c_str(), arguments[4].c_str());
        return printed ? 0 : 1;
    }
    return 0;
}
