#pragma once

#include <string>
#include <string_view>

#include "shared/MachineSettings.h"

// A command that writes a setting under the local key has done what it was asked, yet changes
// nothing while Group Policy holds the same value: the admin must hear that, or they believe a
// machine does what it does not.
namespace PolicyOverride {

// The line to print on standard error after `name` was written locally and the settings were read
// again (`source` and `invalid` as read); empty when the local value now decides. `inEffect` says
// what the machine does ("legacy cards are refused").
std::string notice(std::string_view name, MachineSettings::Source source, bool invalid, std::string_view inEffect);

}  // namespace PolicyOverride
