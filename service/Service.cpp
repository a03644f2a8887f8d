#include "service/Service.h"

#include <windows.h>

#include "service/CredentialStore.h"
#include "service/ServiceSettings.h"
#include "service/install/ImagePathQuoting.h"
#include "service/readers/AlderReceiver.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/BirchReceiver.h"
#include "service/readers/PcscReceiver.h"
#include "service/readers/TsBirchDetection.h"
#include "shared/CommunicationChannel.h"
#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/MachineSettings.h"
#include "shared/PipeMessage.h"
#include "shared/Version.h"

namespace {

// Registered after the store's handler, so on a connection the store has already sent what it
// held when "Provider connected" is logged.
void logProviderConnection(const PipeMessage* message) {
    if (message->id == messageId("MessagePipeConnected")) {
        Log::info("Provider connected");
    } else if (message->id == messageId("MessagePipeDisconnected")) {
        Log::info("Provider disconnected");
    }
}

}  // namespace

// The order matters: every handler is on the channel before the pipe is hosted, and every serial
// reader exists before the serial port delivers its first bytes.
bool Service::onStart() {
    // -status finds this process's own lines by this one.
    Log::info("Service version %s starting, process %lu", kVelmoraVersion,
              static_cast<unsigned long>(GetCurrentProcessId()));
    Log::protectFolders();
    const MachineSettings::Settings settings = MachineSettings::readMachine();
    ServiceSettings::apply(settings);
    quoteOwnImagePath(getName());
    if (!CredentialStore::start()) {
        return false;
    }
    CommunicationChannel::addHandler(logProviderConnection);
    if (!CommunicationChannel::host()) {
        return false;
    }
    receivers.push_back(new AndroidReceiver(settings.serialPort.value));
    receivers.push_back(new AlderReceiver);
    auto* controlPipe = new BirchReceiver;
    receivers.push_back(controlPipe);
    if (!controlPipe->started() || !startComPort(settings.serialPort.value)) {
        return false;
    }
    if (settings.nfcReaders.value.kind == MachineSettings::NfcReaderChoice::Kind::none) {
        Log::info("USB card readers are off: NfcReaders is none");
    } else {
        usbReaders = new PcscReceiver(settings.nfcReaders.value);
        receivers.push_back(usbReaders);
        if (!usbReaders->started()) {
            return false;
        }
    }
    EventLog::report(EventLog::Event::serviceStarted, {kVelmoraVersion});
    return true;
}

void Service::onStop() {
    Log::info("Service stopping, process %lu", static_cast<unsigned long>(GetCurrentProcessId()));
    if (usbReaders != nullptr) {
        usbReaders->stop();
    }
    EventLog::report(EventLog::Event::serviceStopped);
}
