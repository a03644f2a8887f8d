/*
 * Checks the two messages that CardKeyCommands::legacyCardsWritten gives after -legacycards writes
 * the local setting. Table is a fixed map of raw values keyed by source and name, which
 * MachineSettings::read turns into settings. Each case varies the local value and the Group Policy
 * value of AcceptLegacyCards.
 */
#include "service/commands/CardKeyCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using MachineSettings::RawValue;
using MachineSettings::Source;

// Answers read from the map and returns nullopt for any source and name pair it does not hold.
class Table : public MachineSettings::Store {
public:
    std::map<std::pair<Source, std::string>, RawValue> values;
    std::optional<RawValue> read(Source where, const char* name) const override {
        const auto found = values.find({where, name});
        return found == values.end() ? std::nullopt : std::optional<RawValue>(found->second);
    }
};

// Builds a number-typed raw value, the form in which each case stores its local and policy
// settings.
RawValue number(std::uint32_t value) {
    RawValue raw;
    raw.type = RawValue::Type::number;
    raw.number = value;
    return raw;
}

}  // namespace

// -legacycards writes the local value; when Group Policy holds AcceptLegacyCards it decides, and
// the admin is told so with what the machine really does, instead of a plain "accepted".
TEST(PolicyOverride, LegacyCardsSaysWhenGroupPolicyDecides) {
    // A text value, even "1", is not a valid AcceptLegacyCards policy, and the cases show that it
    // then counts as refused.
    RawValue text;
    text.type = RawValue::Type::text;
    text.text = "1";
    const std::string overrides = "Group Policy sets AcceptLegacyCards and overrides the local setting";
    const struct {
        const char* name;
        bool accept;
        std::optional<RawValue> policy;
        std::string done;
        std::string overridden;
    } cases[] = {
        {"no policy, on", true, std::nullopt, "Legacy cards accepted", ""},
        {"no policy, off", false, std::nullopt, "Legacy cards no longer accepted", ""},
        {"policy off, on", true, number(0), "Local setting written: legacy cards accepted",
         overrides + ": legacy cards are refused"},
        {"policy on, off", false, number(1), "Local setting written: legacy cards refused",
         overrides + ": legacy cards are accepted"},
        {"policy on, on", true, number(1), "Local setting written: legacy cards accepted",
         overrides + ": legacy cards are accepted"},
        {"policy not valid, on", true, text, "Local setting written: legacy cards accepted",
         overrides + " with a value that is not valid: legacy cards are refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table machine;
        // The local value always matches what the command was asked to write.
        machine.values[{Source::local, MachineSettings::kAcceptLegacyCards}] = number(c.accept ? 1 : 0);
        if (c.policy) {
            machine.values[{Source::policy, MachineSettings::kAcceptLegacyCards}] = *c.policy;
        }
        // Another setting's policy says nothing about this one.
        machine.values[{Source::policy, MachineSettings::kSerialPort}] = text;
        // done states what was written. overridden is empty without a policy and otherwise states
        // what the policy makes the machine do.
        const auto written = CardKeyCommands::legacyCardsWritten(c.accept, MachineSettings::read(machine));
        EXPECT_EQ(written.done, c.done);
        EXPECT_EQ(written.overridden, c.overridden);
    }
}
