/*
 * Measures processor use and wake-ups of the service, this process and Wine's server over one
 * sleep. Each counter is read before and after, and the difference is divided by the measured wall
 * time. A failed Windows reading ends the measurement with a problem. Each Linux figure is
 * optional and is filled in only when both of its readings succeed.
 */
#include "bench/IdleLoad.h"

#include <windows.h>

#include <cstdint>

#include "bench/LinuxProcessCpu.h"
#include "bench/Ticks.h"

bool measureIdleLoad(const ProcessCpu& service, const ProcessCpu& self, const LinuxProcesses& linuxIds, int seconds,
                     IdleLoad& load, std::string& problem) {
    std::uint64_t serviceBefore = 0, serviceAfter = 0, selfBefore = 0, selfAfter = 0;
    std::uint64_t serverBefore = 0, serverAfter = 0;
    std::uint64_t serviceSwitchesBefore = 0, serviceSwitchesAfter = 0;
    std::uint64_t serverSwitchesBefore = 0, serverSwitchesAfter = 0;
    const unsigned long wineserver = linuxIds.wineserver;
    // The Linux before-readings are taken ahead of the start stamp and the Windows readings. A
    // zero id or a failed read leaves that figure at its below-zero default once load is reset.
    const bool serverMeasured = wineserver != 0 && linuxProcessBusyTime(wineserver, serverBefore);
    const bool serviceSwitchesMeasured =
        linuxIds.service != 0 && linuxVoluntarySwitches(linuxIds.service, serviceSwitchesBefore);
    const bool serverSwitchesMeasured = wineserver != 0 && linuxVoluntarySwitches(wineserver, serverSwitchesBefore);
    const std::int64_t start = Ticks::now();
    if (!service.busyTime(serviceBefore) || !self.busyTime(selfBefore)) {
        problem = "cannot read processor times (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    Sleep(static_cast<DWORD>(seconds) * 1000);
    const bool serviceSwitchesRead =
        serviceSwitchesMeasured && linuxVoluntarySwitches(linuxIds.service, serviceSwitchesAfter);
    const bool serverSwitchesRead = serverSwitchesMeasured && linuxVoluntarySwitches(wineserver, serverSwitchesAfter);
    if (!service.busyTime(serviceAfter) || !self.busyTime(selfAfter)) {
        problem = "cannot read processor times (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    load = IdleLoad{};
    // Uses the measured elapsed time rather than the requested seconds, so a late wake from Sleep
    // does not inflate the rates.
    load.seconds = Ticks::toMilliseconds(Ticks::now() - start) / 1000;
    // Busy time is in 100-ns units: a hundred thousand per second is one percent of a core.
    const auto percent = [&](std::uint64_t before, std::uint64_t after) {
        // Example: 3,000,000 units over 60 s gives 3e6 / 1e5 / 60 = 0.5 percent.
        return static_cast<double>(after - before) / 1e5 / load.seconds;
    };
    load.servicePercent = percent(serviceBefore, serviceAfter);
    load.selfPercent = percent(selfBefore, selfAfter);
    // The server's after-reading comes last. If it fails, wineserverPercent stays at -1, which the
    // report treats as not measured.
    if (serverMeasured && linuxProcessBusyTime(wineserver, serverAfter)) {
        load.wineserverPercent = percent(serverBefore, serverAfter);
    }
    // A thread that ended meanwhile takes its count along; the sum cannot then be compared.
    const auto perSecond = [&](std::uint64_t before, std::uint64_t after) {
        // Example: 600 more switches over 60 s give 10 per second. A smaller after count gives -1,
        // which the report reads as not measured.
        return after >= before ? static_cast<double>(after - before) / load.seconds : -1.0;
    };
    if (serviceSwitchesRead) {
        load.serviceWakeups = perSecond(serviceSwitchesBefore, serviceSwitchesAfter);
    }
    if (serverSwitchesRead) {
        load.wineserverWakeups = perSecond(serverSwitchesBefore, serverSwitchesAfter);
    }
    return true;
}
