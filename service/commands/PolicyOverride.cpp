/*
 * Builds the standard-error line that says Group Policy, not the local key, decides a setting;
 * empty for any other source.
 */
#include "service/commands/PolicyOverride.h"

namespace PolicyOverride {

std::string notice(std::string_view name, MachineSettings::Source source, bool invalid, std::string_view inEffect) {
    if (source != MachineSettings::Source::policy) {
        return {};
    }
    return "Group Policy sets " + std::string(name) + " and overrides the local setting" +
           (invalid ? " with a value that is not valid" : "") + ": " + std::string(inEffect);
}

}  // namespace PolicyOverride
