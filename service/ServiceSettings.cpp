#include "service/ServiceSettings.h"

#include <string>

#include "shared/EventLog.h"
#include "shared/Log.h"

namespace ServiceSettings {
namespace {

// -status reads these lines back from the running service's log to tell a setting changed since
// the start from the one in use.
template <typename T>
void logSetting(const char* name, const MachineSettings::Setting<T>& setting, const std::string& shown) {
    if (setting.invalid) {
        const char* source = MachineSettings::sourceName(setting.source);
        Log::error("%s from %s is not valid: using %s", name, source, shown.c_str());
        // Admins of many machines read the event log, not each machine's files.
        EventLog::report(EventLog::Event::settingInvalid, {name, source, shown});
    } else {
        Log::info("%s: %s (%s)", name, shown.c_str(), MachineSettings::sourceName(setting.source));
    }
}

}  // namespace

void apply(const MachineSettings::Settings& settings) {
    logSetting(MachineSettings::kSerialPort, settings.serialPort,
               MachineSettings::describeSerialPort(settings.serialPort.value));
    logSetting(MachineSettings::kEventLogLevel, settings.eventLogLevel,
               MachineSettings::describeEventLogLevel(settings.eventLogLevel.value));
    logSetting(MachineSettings::kNfcReaders, settings.nfcReaders,
               MachineSettings::describeNfcReaders(settings.nfcReaders.value));
    EventLog::reportAcceptedCards(settings.eventLogLevel.value == MachineSettings::EventLogLevel::acceptedCards);
}

}  // namespace ServiceSettings
