#pragma once

// The command-line options for site-keyed cards. Each returns false after one line on failure;
// none prints or logs a key it was given, a password or a card's JSON.
namespace CardKeyCommands {

// -newkey: a fresh key from the system's random generator, base64 and a line end, on standard
// output. The only place a key is ever printed.
bool printNewKey();

// -setkey KEY: stores the key with its protected registry key. A text that is not base64 of
// exactly 32 bytes is refused.
bool setKey(const char* keyText);

// -removekey
bool removeKey();

// -legacycards on|off
bool setLegacyCards(const char* onOrOff);

// -generate-v2 KEY USER PASSWORD: the V2 card text for the UTF-8 values under the key, with no
// line end, as -generate prints a legacy card. Needs no registry and writes no log file.
bool generateV2Card(const char* keyText, const char* user, const char* password);

}  // namespace CardKeyCommands
