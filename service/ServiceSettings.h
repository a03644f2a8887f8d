#pragma once

#include "shared/MachineSettings.h"

// What the service does with the machine's settings when it starts: each one is logged with where
// it came from (or why its value was not taken, with event 1800 as well), and EventLogLevel decides whether the event log
// reports every accepted card. SerialPort and NfcReaders are the caller's to open; AcceptLegacyCards
// is read again for every card.
namespace ServiceSettings {

void apply(const MachineSettings::Settings& settings);

}  // namespace ServiceSettings
