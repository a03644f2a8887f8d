#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Events for the Windows Event Log (Application log, source kEventSource), for what an admin of
// many machines asks about. The ids are stable and documented; their texts are the message table
// compiled into the service program (service/resources/VelmoraEvents.mc), which the source's
// registration names. The strings filled into a text are never a password, a card text or a key.
// The text logs are written as before; an event comes in addition to a log line.
namespace EventLog {

inline constexpr char kEventSource[] = "Velmora NFC logon";
inline constexpr char kSourceKeyParent[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

enum class Level { information, warning, error };

enum class Event : std::uint32_t {
    serviceStarted = 1000,    // %1 version
    serviceStopped = 1001,
    readerOpened = 1100,      // %1 reader
    readerLost = 1101,        // %1 reader
    readerBack = 1102,        // %1 reader
    readerNotOpened = 1103,   // %1 reader, %2 why
    cardAccepted = 1200,      // %1 reader, %2 user name
    cardRefused = 1300,       // %1 reader, %2 reason
    tileLogonFailed = 1400,   // %1 user name, %2 status code, %3 its meaning
    pipeNameTaken = 1500,     // %1 pipe name
    logFolderRefused = 1600,  // %1 reason
    cardKeyExposed = 1700,    // %1 who else could read the card key
    settingInvalid = 1800,    // %1 setting, %2 where it came from, %3 the value used instead
};

Level levelOf(Event event);

// The reasons a card is refused, in the words of event 1300.
inline constexpr char kNoCardKey[] = "no card key is set on this machine";
inline constexpr char kOtherSiteKey[] = "it was written under another site's card key, or is damaged";
inline constexpr char kLegacyCardsOff[] = "legacy cards are turned off";
inline constexpr char kUndecodable[] = "it cannot be decoded";
inline constexpr char kExpired[] = "it expired before a logon screen took it";

// Reports one event. Accepted cards are reported only after reportAcceptedCards(true).
// Never fails the caller: a report that cannot be made is dropped.
void report(Event event, const std::vector<std::string>& strings = {});

// The EventLogLevel setting: whether accepted cards are reported too (errors and readers always).
void reportAcceptedCards(bool enabled);

// Asked before every event is reported; an event it refuses is dropped. Null (the start)
// reports every event. ErrorBudget installs its own, so that the event log needs to know nothing
// of budgets.
using Filter = bool (*)(Level);
void setFilter(Filter filter);

// Test seam: while set, events go to `sink` instead of the platform's log (the native build has
// none). Pass an empty function to restore.
using Sink = std::function<void(Event, Level, const std::vector<std::string>&)>;
void setSinkForTests(Sink sink);

}  // namespace EventLog
