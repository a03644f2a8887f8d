#pragma once

#include <cstdint>

// The processor time of a Linux process, read from its /proc entry through Wine's drive Z:. Used
// for Wine's server, which does the kernel's part of every pipe and file call of the prefix's
// programs; that time shows in no Windows process's times.
//
// Kernel plus user time so far, in 100-ns units; false when the entry cannot be read.
bool linuxProcessBusyTime(unsigned long processId, std::uint64_t& units);
