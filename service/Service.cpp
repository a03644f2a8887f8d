#include "service/Service.h"

#include <windows.h>

#include "service/CredentialStore.h"
#include "service/ImagePathQuoting.h"
#include "service/readers/AlderReceiver.h"
#include "service/readers/AndroidReceiver.h"
#include "service/readers/BirchReceiver.h"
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

template <typename T>
void logSetting(const char* name, const MachineSettings::Setting<T>& setting, const std::string& shown) {
    if (setting.invalid) {
        Log::error("%s from %s is not valid: using %s", name, MachineSettings::sourceName(setting.source),
                   shown.c_str());
    } else {
        Log::info("%s: %s (%s)", name, shown.c_str(), MachineSettings::sourceName(setting.source));
    }
}

// The settings this start uses, with where each came from; AcceptLegacyCards is read again for
// every card.
void logSettings(const MachineSettings::Settings& settings) {
    logSetting(MachineSettings::kSerialPort, settings.serialPort,
               MachineSettings::describeSerialPort(settings.serialPort.value));
    logSetting(MachineSettings::kEventLogLevel, settings.eventLogLevel,
               MachineSettings::describeEventLogLevel(settings.eventLogLevel.value));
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
    logSettings(settings);
    quoteOwnImagePath(getName());
    if (!CredentialStore::start()) {
        return false;
    }
    CommunicationChannel::addHandler(logProviderConnection);
    if (!CommunicationChannel::host()) {
        return false;
    }
    EventLog::reportAcceptedCards(settings.eventLogLevel.value == MachineSettings::EventLogLevel::acceptedCards);
    receivers.push_back(new AndroidReceiver);
    receivers.push_back(new AlderReceiver);
    auto* controlPipe = new BirchReceiver;
    receivers.push_back(controlPipe);
    if (!controlPipe->started() || !startComPort(settings.serialPort.value)) {
        return false;
    }
    EventLog::report(EventLog::Event::serviceStarted, {kVelmoraVersion});
    return true;
}

void Service::onStop() {
    EventLog::report(EventLog::Event::serviceStopped);
}
