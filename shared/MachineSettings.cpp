/*
 * Turns the raw values in a Store into judged Settings. For each of the four names, find asks the
 * policy level and then the local level, and the first level that answers becomes the setting's
 * source. The value is then checked against its expected type and range. A failed check sets
 * invalid and either keeps the default or, for legacy cards, forces false. The remaining functions
 * match reader names and render the chosen values as text.
 */
#include "shared/MachineSettings.h"

#include <algorithm>
#include <cctype>

namespace MachineSettings {

namespace {

// The first level that holds the value decides.
std::optional<std::pair<Source, RawValue>> find(const Store& store, const char* name) {
    // Policy is asked first, so a policy value hides a local one even when the policy value is not
    // valid.
    for (const Source where : {Source::policy, Source::local}) {
        if (auto value = store.read(where, name)) {
            return std::make_pair(where, std::move(*value));
        }
    }
    return std::nullopt;
}

std::string lowerCase(std::string text) {
    // Each char is cast to unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "COM1" to "COM256", any letter case, no spaces or leading zeros.
std::optional<int> comPortNumber(const std::string& text) {
    const std::string lower = lowerCase(text);
    // A length of 4 to 6 leaves one to three characters after "com", and a '0' right after it
    // rules out COM0 and leading zeros. "Com12" passes; "COM012" and "COM" fail.
    if (lower.size() < 4 || lower.size() > 6 || lower.compare(0, 3, "com") != 0 || lower[3] == '0') {
        return std::nullopt;
    }
    int number = 0;
    for (std::size_t i = 3; i < lower.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(lower[i]))) {
            return std::nullopt;
        }
        // With at most three digits, number stays at or below 999 and cannot overflow; 257 to 999
        // are refused below.
        number = number * 10 + (lower[i] - '0');
    }
    return number <= 256 ? std::optional<int>(number) : std::nullopt;
}

}  // namespace

const char* sourceName(Source source) {
    switch (source) {
    case Source::policy:
        return "Group Policy";
    case Source::local:
        return "local setting";
    case Source::defaultValue:
        break;
    }
    return "default";
}

Settings read(const Store& store) {
    Settings settings;
    if (const auto found = find(store, kSerialPort)) {
        settings.serialPort.source = found->first;
        const RawValue& raw = found->second;
        // "none" in any letter case turns the serial reader off. A REG_DWORD, another type, or
        // text such as "COM0" keeps COM1 and marks the setting invalid.
        if (raw.type == RawValue::Type::text && lowerCase(raw.text) == "none") {
            settings.serialPort.value.reset();
        } else if (const auto number = raw.type == RawValue::Type::text ? comPortNumber(raw.text) : std::nullopt) {
            settings.serialPort.value = number;
        } else {
            settings.serialPort.invalid = true;
        }
    }
    if (const auto found = find(store, kAcceptLegacyCards)) {
        settings.acceptLegacyCards.source = found->first;
        const RawValue& raw = found->second;
        // raw.number is unsigned, so this admits exactly 0 and 1, and 2 is invalid.
        if (raw.type == RawValue::Type::number && raw.number <= 1) {
            settings.acceptLegacyCards.value = raw.number == 1;
        } else {
            // Fails closed: an admin who wrote something here meant to change the default.
            settings.acceptLegacyCards.value = false;
            settings.acceptLegacyCards.invalid = true;
        }
    }
    if (const auto found = find(store, kEventLogLevel)) {
        settings.eventLogLevel.source = found->first;
        const RawValue& raw = found->second;
        if (raw.type == RawValue::Type::number && raw.number <= 1) {
            // Only 0 and 1 get here, the two enumerators, so the cast always names a defined
            // level.
            settings.eventLogLevel.value = static_cast<EventLogLevel>(raw.number);
        } else {
            settings.eventLogLevel.invalid = true;
        }
    }
    if (const auto found = find(store, kNfcReaders)) {
        settings.nfcReaders.source = found->first;
        const RawValue& raw = found->second;
        const std::string lower = lowerCase(raw.text);
        if (raw.type != RawValue::Type::text || raw.text.empty()) {
            settings.nfcReaders.invalid = true;
        } else if (lower == "all") {
            settings.nfcReaders.value.kind = NfcReaderChoice::Kind::all;
        } else if (lower == "none") {
            settings.nfcReaders.value.kind = NfcReaderChoice::Kind::none;
        } else {
            // The text keeps its letter case for display; uses lowers both sides on every call.
            settings.nfcReaders.value = {NfcReaderChoice::Kind::containing, raw.text};
        }
    }
    return settings;
}

bool NfcReaderChoice::uses(const std::string& readerName) const {
    switch (kind) {
    case Kind::all:
        return true;
    case Kind::none:
        break;
    case Kind::containing:
        // The match is a case-insensitive substring test: text "contact" matches "USB Contactless
        // Reader 0", and an empty text would match every name.
        return lowerCase(readerName).find(lowerCase(text)) != std::string::npos;
    }
    // Kind::none falls out of the switch to here, as does any value outside the enum.
    return false;
}

std::string describeNfcReaders(const NfcReaderChoice& choice) {
    switch (choice.kind) {
    case NfcReaderChoice::Kind::all:
        return "all";
    case NfcReaderChoice::Kind::none:
        break;
    case NfcReaderChoice::Kind::containing:
        return "names containing \"" + choice.text + "\"";
    }
    return "none";
}

std::string describeSerialPort(const std::optional<int>& port) {
    return port ? "COM" + std::to_string(*port) : std::string("none");
}

std::string describeEventLogLevel(EventLogLevel level) {
    return level == EventLogLevel::acceptedCards ? "errors and accepted cards" : "errors";
}

}  // namespace MachineSettings
