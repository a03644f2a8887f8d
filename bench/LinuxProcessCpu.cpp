#include "bench/LinuxProcessCpu.h"

#include <windows.h>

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

bool linuxVoluntarySwitches(unsigned long processId, std::uint64_t& switches) {
    const std::string tasks = "Z:\\proc\\" + std::to_string(processId) + "\\task\\";
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA((tasks + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    static const std::string kField = "voluntary_ctxt_switches:";
    bool found = false;
    switches = 0;
    do {
        if (entry.cFileName[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + entry.cFileName + "\\status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(kField, 0) == 0) {
                switches += std::stoull(line.substr(kField.size()));
                found = true;
            }
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}
