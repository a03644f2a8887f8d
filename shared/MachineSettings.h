#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The machine's settings for both processes. Each is read from the Group Policy key
// HKLM\SOFTWARE\Policies\Velmora\CredentialProvider first, then from the local key
// HKLM\SOFTWARE\Velmora\CredentialProvider, then falls back to its default: the first level that
// has the value decides, also when its value is not valid (the setting then takes its safe value,
// and `invalid` says so, so an admin's mistake is never silently replaced by a lower level).
namespace MachineSettings {

inline constexpr char kPolicyKeyPath[] = "SOFTWARE\\Policies\\Velmora\\CredentialProvider";
inline constexpr char kLocalKeyPath[] = "SOFTWARE\\Velmora\\CredentialProvider";

// The names of the values, as the Group Policy template writes them.
inline constexpr char kSerialPort[] = "SerialPort";
inline constexpr char kAcceptLegacyCards[] = "AcceptLegacyCards";
inline constexpr char kEventLogLevel[] = "EventLogLevel";
inline constexpr char kNfcReaders[] = "NfcReaders";
inline constexpr const char* kNames[] = {kSerialPort, kAcceptLegacyCards, kEventLogLevel, kNfcReaders};

enum class Source { policy, local, defaultValue };
const char* sourceName(Source source);

// One registry value as it was found.
struct RawValue {
    enum class Type { text, number, other } type = Type::other;
    std::string text;          // REG_SZ / REG_EXPAND_SZ
    std::uint32_t number = 0;  // REG_DWORD
};

// Where values come from: the registry on Windows, a table in tests.
class Store {
public:
    virtual ~Store() = default;
    // The value `name` under the key of `where` (policy or local); empty when it is absent.
    virtual std::optional<RawValue> read(Source where, const char* name) const = 0;
};

enum class EventLogLevel : std::uint32_t {
    errors = 0,          // errors, and the service's start, stop and readers
    acceptedCards = 1,   // all that, and every card accepted
};

// Which USB (PC/SC) card readers the service reads: every one, none, or those whose name contains
// a text (letter case aside, as Windows names the same reader differently in different places).
struct NfcReaderChoice {
    enum class Kind { all, none, containing } kind = Kind::all;
    std::string text;  // for `containing`

    bool uses(const std::string& readerName) const;
    bool operator==(const NfcReaderChoice&) const = default;
};

template <typename T>
struct Setting {
    T value;
    Source source = Source::defaultValue;
    bool invalid = false;  // the deciding level held a value of the wrong type or range
};

struct Settings {
    // The serial port's number (COM<n>), or empty when the serial reader is off ("none").
    // Default COM1; an invalid value keeps COM1.
    Setting<std::optional<int>> serialPort{1};
    // REG_DWORD 0 or 1. Default 1; an invalid value refuses legacy cards.
    Setting<bool> acceptLegacyCards{true};
    // REG_DWORD 0 or 1. Default errors only; an invalid value keeps the default.
    Setting<EventLogLevel> eventLogLevel{EventLogLevel::errors};
    // REG_SZ "all", "none" (any letter case) or a text reader names must contain. Default all; an
    // empty text or a value of another type is not valid and keeps all.
    Setting<NfcReaderChoice> nfcReaders{};
};

// Reads and judges every setting; logs nothing, so -status may call it.
Settings read(const Store& store);

// The registry of this machine (Windows); natively, a machine without any value.
Settings readMachine();

// How -status and the logs show a value: "COM3", "none", "on", "off", "errors",
// "errors and accepted cards", "all".
std::string describeSerialPort(const std::optional<int>& port);
std::string describeEventLogLevel(EventLogLevel level);
// "all", "none", or "names containing \"Contactless\"".
std::string describeNfcReaders(const NfcReaderChoice& choice);

}  // namespace MachineSettings
