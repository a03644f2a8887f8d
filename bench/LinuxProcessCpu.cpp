#include "bench/LinuxProcessCpu.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Linux reports process times in clock ticks of 1/100 s (USER_HZ, the same on every x86 kernel).
constexpr std::uint64_t kUnitsPerTick = 100'000;

}  // namespace

bool linuxProcessBusyTime(unsigned long processId, std::uint64_t& units) {
    std::ifstream file("Z:\\proc\\" + std::to_string(processId) + "\\stat");
    std::string line;
    if (!std::getline(file, line)) {
        return false;
    }
    // "pid (name) state ..." with user and system time as the 14th and 15th fields; the name may
    // hold spaces and brackets, so the fields are counted from after its last ')'.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    std::uint64_t user = 0, system = 0;
    for (int skipped = 0; skipped < 11; ++skipped) {  // fields 3 to 13
        fields >> field;
    }
    if (!(fields >> user >> system)) {
        return false;
    }
    units = (user + system) * kUnitsPerTick;
    return true;
}
