#pragma once

#include <cstdint>

// The processor time of a Linux process, read from its /proc entry through Wine's drive Z:. Used
// for Wine's server, which does the kernel's part of every pipe and file call of the prefix's
// programs; that time shows in no Windows process's times.
//
// Kernel plus user time so far, in 100-ns units; false when the entry cannot be read.
bool linuxProcessBusyTime(unsigned long processId, std::uint64_t& units);

// How often the threads of a Linux process have gone to sleep of their own accord so far (the sum
// of voluntary_ctxt_switches over /proc/<pid>/task/*/status): every wait that blocks counts once,
// so its growth over an idle stretch is how often the process wakes up. Threads that ended take
// their counts with them. False when the entry cannot be read.
bool linuxVoluntarySwitches(unsigned long processId, std::uint64_t& switches);
