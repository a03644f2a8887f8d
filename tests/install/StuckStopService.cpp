#include <chrono>
#include <string>
#include <thread>

#include "service/ServiceInterface.h"
#include "shared/Log.h"

// A stand-in for the credential service that never finishes stopping: its stop work blocks, so
// the service control manager keeps it stop-pending and an uninstallation has to give up.
class StuckStopService : public ServiceInterface {
public:
    const char* getDisplayName() override { return "Velmora Credential Provider"; }
    const char* getDescription() override { return "Never finishes stopping"; }
    const char* getName() override { return "velmora_credential_service"; }

protected:
    void onStop() override {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
};

// Without arguments it runs as the service; "-install" installs and starts it under the credential
// service's name.
int main(int argc, char** argv) {
    Log::init("StuckStopService");
    StuckStopService service;
    if (argc >= 2 && std::string(argv[1]) == "-install") {
        return service.install() ? 0 : 1;
    }
    return service.run() ? 0 : -1;
}
