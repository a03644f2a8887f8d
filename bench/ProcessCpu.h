#pragma once

#include <cstdint>

#include "shared/UniqueHandle.h"

// The processor time one process has used, kernel and user together, as the sum over its
// threads: Wine 8 answers GetProcessTimes for another process with the caller's own times, while
// its thread times are the threads' own. Threads that ended are no longer counted, so compare
// two readings only across a stretch in which no thread of the process ends.
class ProcessCpu {
public:
    // The first running process whose executable file is named `exeName` (case ignored), by a
    // snapshot of the process list; gives false when there is none or it cannot be opened.
    bool openByName(const wchar_t* exeName);
    // This process.
    void openSelf();

    // Kernel plus user time of the running threads so far, in 100-ns units; false when a thread
    // cannot be read.
    bool busyTime(std::uint64_t& units) const;

    unsigned long processId() const { return processId_; }

private:
    UniqueHandle process_;
    unsigned long processId_ = 0;
};
