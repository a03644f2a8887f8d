#include "shared/MachineSettings.h"

// The native build has no registry: every setting has its default.
namespace MachineSettings {

namespace {

class NoValues : public Store {
public:
    std::optional<RawValue> read(Source, const char*) const override { return std::nullopt; }
};

}  // namespace

Settings readMachine() {
    return read(NoValues{});
}

}  // namespace MachineSettings
