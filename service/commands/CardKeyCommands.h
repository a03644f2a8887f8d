#pragma once

#include <string>

#include "shared/MachineSettings.h"

// The command-line options for site-keyed cards. Each returns false after one line on failure (a
// refused value on standard error); none prints or logs a key it was given, a password or a card's
// JSON.
namespace CardKeyCommands {

// -newkey: a fresh key from the system's random generator, base64 and a line end, on standard
// output. The only place a key is ever printed.
bool printNewKey();

// -setkey KEY: stores the key with its protected registry key. A text that is not base64 of
// exactly 32 bytes is refused.
bool setKey(const char* keyText);

// -removekey
bool removeKey();

// -legacycards on|off (as CommandLine::parse accepted it): writes the local setting, then says what
// the machine now does.
bool setLegacyCards(const char* onOrOff);

// What -legacycards says once the local value is written, judged from the settings read again:
// `done` for standard output, and `overridden` for standard error when Group Policy decides.
struct LegacyCardsWritten {
    std::string done;
    std::string overridden;
};
LegacyCardsWritten legacyCardsWritten(bool accept, const MachineSettings::Settings& settings);

// -generate-v2 KEY USER PASSWORD: the V2 card text for the UTF-8 values under the key, with no
// line end, as -generate prints a legacy card. Needs no registry and writes no log file.
bool generateV2Card(const char* keyText, const char* user, const char* password);

}  // namespace CardKeyCommands
