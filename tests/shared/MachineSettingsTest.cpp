/*
 * Tests MachineSettings::read against an in-memory Store keyed by source and value name. Each
 * setting is checked for its value, the source it came from and whether the stored value was
 * invalid. The cases show that a policy value wins over a local one even when it is invalid, that
 * invalid or wrongly typed values fall back to a default while being flagged, and that missing
 * values give defaults with the defaultValue source. On Windows, one test writes real values in
 * the machine's registry through a scoped helper and reads them back with readMachine. The last
 * test covers the NFC reader choice and how it matches reader names.
 */
#include "shared/MachineSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#ifdef _WIN32
#include "shared/RegistryKey.h"
#endif

using MachineSettings::RawValue;
using MachineSettings::Source;

namespace {

// A text-typed value; the other fields keep their defaults.
RawValue text(std::string value) {
    RawValue raw;
    raw.type = RawValue::Type::text;
    raw.text = std::move(value);
    return raw;
}

// A number-typed value, standing for a DWORD.
RawValue number(std::uint32_t value) {
    RawValue raw;
    raw.type = RawValue::Type::number;
    raw.number = value;
    return raw;
}

// A default RawValue, used for a value of some other type such as binary; every setting is
// expected to reject it.
RawValue binary() {
    return RawValue{};
}

// read returns a copy of the stored value for (source, name), or nullopt when that value was never
// set.
class TableStore : public MachineSettings::Store {
public:
    std::map<std::pair<Source, std::string>, RawValue> values;
    std::optional<RawValue> read(Source where, const char* name) const override {
        const auto found = values.find({where, name});
        return found == values.end() ? std::nullopt : std::optional<RawValue>(found->second);
    }
};

}  // namespace

TEST(MachineSettings, NothingSetGivesTheDefaults) {
    // An empty store, so every lookup finds nothing.
    const auto settings = MachineSettings::read(TableStore{});
    EXPECT_EQ(settings.serialPort.value, 1);
    EXPECT_TRUE(settings.acceptLegacyCards.value);
    EXPECT_EQ(settings.eventLogLevel.value, MachineSettings::EventLogLevel::errors);
    for (const Source source :
         {settings.serialPort.source, settings.acceptLegacyCards.source, settings.eventLogLevel.source}) {
        EXPECT_EQ(source, Source::defaultValue);
    }
    EXPECT_FALSE(settings.serialPort.invalid || settings.acceptLegacyCards.invalid || settings.eventLogLevel.invalid);
}

// Group Policy wins over the local key, also with a value that is not valid: the admin's policy is
// never replaced by a machine's own setting.
TEST(MachineSettings, PolicyWinsOverLocalEvenWhenNotValid) {
    TableStore store;
    store.values[{Source::policy, "SerialPort"}] = text("COM7");
    store.values[{Source::local, "SerialPort"}] = text("COM3");
    store.values[{Source::local, "AcceptLegacyCards"}] = number(0);
    // Policy's 9 is invalid, yet the source stays policy and the value falls back to errors
    // instead of using the local 1.
    store.values[{Source::policy, "EventLogLevel"}] = number(9);
    store.values[{Source::local, "EventLogLevel"}] = number(1);
    const auto settings = MachineSettings::read(store);
    // COM7 from policy wins over the local COM3; AcceptLegacyCards is set only locally, so it
    // comes from local.
    EXPECT_EQ(settings.serialPort.value, 7);
    EXPECT_EQ(settings.serialPort.source, Source::policy);
    EXPECT_FALSE(settings.acceptLegacyCards.value);
    EXPECT_EQ(settings.acceptLegacyCards.source, Source::local);
    EXPECT_EQ(settings.eventLogLevel.value, MachineSettings::EventLogLevel::errors);
    EXPECT_EQ(settings.eventLogLevel.source, Source::policy);
    EXPECT_TRUE(settings.eventLogLevel.invalid);
}

// By these cases, COM followed by 1 to 256 with no leading zero is accepted in any case, and
// "none" gives nullopt for no port. Every other form, and any non-text value, gives port 1 with
// invalid set.
TEST(MachineSettings, SerialPortValues) {
    const struct {
        RawValue raw;
        std::optional<int> port;
        bool invalid;
    } cases[] = {
        {text("COM1"), 1, false},    {text("com12"), 12, false},  {text("COM256"), 256, false},
        {text("none"), std::nullopt, false}, {text("NONE"), std::nullopt, false},
        {text("COM0"), 1, true},     {text("COM01"), 1, true},    {text("COM257"), 1, true},
        {text("COM 3"), 1, true},    {text("COM"), 1, true},      {text("3"), 1, true},
        {text(""), 1, true},         {text("COM3x"), 1, true},    {number(3), 1, true},
        {binary(), 1, true},
    };
    for (const auto& c : cases) {
        // Both text and type are traced, because number and binary cases have empty text.
        SCOPED_TRACE(c.raw.text + "/" + std::to_string(static_cast<int>(c.raw.type)));
        TableStore store;
        store.values[{Source::local, "SerialPort"}] = c.raw;
        const auto setting = MachineSettings::read(store).serialPort;
        EXPECT_EQ(setting.value, c.port);
        EXPECT_EQ(setting.invalid, c.invalid);
        // An invalid local value still reports local as its source.
        EXPECT_EQ(setting.source, Source::local);
    }
}

// Both switches take a DWORD of 0 or 1; anything else refuses legacy cards and keeps errors only.
TEST(MachineSettings, SwitchValues) {
    // Accepted values: 0 gives false and errors, 1 gives true and acceptedCards.
    const struct {
        RawValue raw;
        bool legacy;
        MachineSettings::EventLogLevel level;
        bool invalid;
    } cases[] = {
        {number(0), false, MachineSettings::EventLogLevel::errors, false},
        {number(1), true, MachineSettings::EventLogLevel::acceptedCards, false},
        {number(2), false, MachineSettings::EventLogLevel::errors, true},
        {text("1"), false, MachineSettings::EventLogLevel::errors, true},
        {binary(), false, MachineSettings::EventLogLevel::errors, true},
    };
    for (const auto& c : cases) {
        // Only the number is traced; text and binary cases show its default.
        SCOPED_TRACE(c.raw.number);
        TableStore store;
        // The same raw value goes to both switches, so one case checks both parsers.
        store.values[{Source::policy, "AcceptLegacyCards"}] = c.raw;
        store.values[{Source::policy, "EventLogLevel"}] = c.raw;
        const auto settings = MachineSettings::read(store);
        EXPECT_EQ(settings.acceptLegacyCards.value, c.legacy);
        EXPECT_EQ(settings.acceptLegacyCards.invalid, c.invalid);
        EXPECT_EQ(settings.eventLogLevel.value, c.level);
        EXPECT_EQ(settings.eventLogLevel.invalid, c.invalid);
    }
}

#ifdef _WIN32
namespace {

// Sets or deletes one value and removes it again when the test ends.
class RegistryValue {
public:
    // created_ is true only if both creating the key and setting the value succeed;
    // KEY_WOW64_64KEY writes to the 64-bit view.
    RegistryValue(const char* path, const char* name, DWORD type, const void* data, DWORD size)
        : path_(path), name_(name) {
        RegistryKey key;
        created_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                   key.put(), nullptr) == ERROR_SUCCESS &&
                   RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    }
    // Deletes only the value, whether or not the constructor succeeded; the key itself is left in
    // place.
    ~RegistryValue() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, path_, name_); }
    bool created_ = false;

private:
    // Only the pointers are kept, so the strings passed in must outlive the object.
    const char* path_;
    const char* name_;
};

}  // namespace

// The machine's reader finds text and DWORD values under both keys of the 64-bit view. Only
// settings that no other test of this prefix reads are written.
TEST(MachineSettings, RegistryOfThisMachine) {
    const DWORD level = 1;
    const RegistryValue localLevel(MachineSettings::kLocalKeyPath, "EventLogLevel", REG_DWORD, &level, sizeof level);
    // Size 5 includes the terminating null of the four-character text.
    const RegistryValue localPort(MachineSettings::kLocalKeyPath, "SerialPort", REG_SZ, "COM4", 5);
    ASSERT_TRUE(localLevel.created_ && localPort.created_);
    auto settings = MachineSettings::readMachine();
    EXPECT_EQ(settings.eventLogLevel.value, MachineSettings::EventLogLevel::acceptedCards);
    EXPECT_EQ(settings.eventLogLevel.source, Source::local);
    EXPECT_EQ(settings.serialPort.value, 4);
    EXPECT_EQ(settings.serialPort.source, Source::local);
    {
        // A REG_EXPAND_SZ value is read as text too; "none" under policy overrides the local port
        // with no port.
        const RegistryValue policyPort(MachineSettings::kPolicyKeyPath, "SerialPort", REG_EXPAND_SZ, "none", 5);
        ASSERT_TRUE(policyPort.created_);
        settings = MachineSettings::readMachine();
        EXPECT_EQ(settings.serialPort.value, std::nullopt);
        EXPECT_EQ(settings.serialPort.source, Source::policy);
    }
    settings = MachineSettings::readMachine();
    EXPECT_EQ(settings.serialPort.value, 4);
    EXPECT_EQ(settings.serialPort.source, Source::local);
}
#endif

TEST(MachineSettings, NfcReadersValuesAndTheReadersTheyPick) {
    using Kind = MachineSettings::NfcReaderChoice::Kind;
    const struct {
        RawValue raw;
        Kind kind;
        bool invalid;
        const char* shown;
    } cases[] = {
        {text("all"), Kind::all, false, "all"},
        {text("NONE"), Kind::none, false, "none"},
        {text("Contactless"), Kind::containing, false, "names containing \"Contactless\""},
        {text(""), Kind::all, true, "all"},
        {number(0), Kind::all, true, "all"},
        {binary(), Kind::all, true, "all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.text + "/" + std::to_string(static_cast<int>(c.raw.type)));
        TableStore store;
        store.values[{Source::policy, "NfcReaders"}] = c.raw;
        // A valid local "none" is present in every case, so an invalid policy value still wins and
        // falls back to all, not to the local none.
        store.values[{Source::local, "NfcReaders"}] = text("none");
        const auto setting = MachineSettings::read(store).nfcReaders;
        EXPECT_EQ(setting.value.kind, c.kind);
        EXPECT_EQ(setting.invalid, c.invalid);
        EXPECT_EQ(setting.source, Source::policy);
        EXPECT_EQ(MachineSettings::describeNfcReaders(setting.value), c.shown);
    }
    // With nothing stored, the choice is all.
    EXPECT_EQ(MachineSettings::read(TableStore{}).nfcReaders.value.kind, Kind::all);

    const MachineSettings::NfcReaderChoice contactless{Kind::containing, "contactless"};
    const MachineSettings::NfcReaderChoice none{Kind::none, ""};
    const MachineSettings::NfcReaderChoice all{};
    // A containing choice matches without regard to case: lowercase "contactless" matches
    // "(Contactless)". all matches any name, and none matches no name.
    EXPECT_TRUE(contactless.uses("ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC] (Contactless) 0"));
    EXPECT_FALSE(contactless.uses("Identiv uTrust 2700 R Smart Card Reader 0"));
    EXPECT_TRUE(all.uses("Identiv uTrust 2700 R Smart Card Reader 0"));
    EXPECT_FALSE(none.uses("Contactless"));
}
