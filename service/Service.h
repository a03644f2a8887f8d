#pragma once

#include <vector>

#include "service/ServiceInterface.h"
#include "service/readers/ReceiverInterface.h"

class PcscReceiver;

// The Windows service of velmora_credential_service: its names and its start-up work.
class Service : public ServiceInterface {
public:
    const char* getDisplayName() override { return "Velmora Credential Provider"; }
    const char* getDescription() override { return "Background service for Velmora Credential Provider"; }
    const char* getName() override { return "velmora_credential_service"; }

protected:
    // Starts the credential store, the service pipe, the readers and the serial port. What
    // it starts runs on its own threads until the process ends.
    // False, after its error line, when a part cannot start.
    bool onStart() override;
    // Logs the stop and reports it in the event log (a stop by sc, an upgrade or an uninstall).
    void onStop() override;

private:
    // The readers, in creation order; never deleted.
    std::vector<ReceiverInterface*> receivers;
    // The USB readers among them, which the stop ends; null when NfcReaders is none.
    PcscReceiver* usbReaders = nullptr;
};
