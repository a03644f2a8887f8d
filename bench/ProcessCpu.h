#pragma once

#include <cstdint>

#include "shared/UniqueHandle.h"

// The processor time one process has used, kernel and user together.
class ProcessCpu {
public:
    // The first running process whose executable file is named `exeName` (case ignored), by a
    // snapshot of the process list; gives false when there is none or it cannot be opened.
    bool openByName(const wchar_t* exeName);
    // This process.
    void openSelf();

    // Kernel plus user time so far, in 100-ns units.
    bool busyTime(std::uint64_t& units) const;

    unsigned long processId() const { return processId_; }

private:
    UniqueHandle process_;
    unsigned long processId_ = 0;
};
