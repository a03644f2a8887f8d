/*
 * Finds a process and sums its threads' processor time. openByName or openSelf keeps a query
 * handle and the process id. busyTime then takes a fresh thread snapshot and adds the kernel and
 * user time of each thread owned by that id. Until one of the open calls has stored a handle,
 * busyTime gives false.
 */
#include "bench/ProcessCpu.h"

#include <windows.h>
#include <tlhelp32.h>

namespace {

std::uint64_t units(const FILETIME& time) {
    // Joins the two 32-bit halves into one count of 100-ns units. For example, high 1 and low 0
    // give 4,294,967,296.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

bool ProcessCpu::openByName(const wchar_t* exeName) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // Stops at the first name that matches, so with several processes of that name only the
    // earliest in the snapshot is opened.
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (lstrcmpiW(entry.szExeFile, exeName) != 0) {
            continue;
        }
        process_.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        processId_ = entry.th32ProcessID;
        return static_cast<bool>(process_);
    }
    return false;
}

void ProcessCpu::openSelf() {
    // A real handle rather than the pseudo one, so both ways of opening end alike.
    process_.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()));
    processId_ = GetCurrentProcessId();
}

bool ProcessCpu::busyTime(std::uint64_t& result) const {
    if (!process_) {
        return false;
    }
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        return false;
    }
    std::uint64_t total = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId_) {
            continue;
        }
        // One thread that cannot be opened or read fails the whole reading, rather than giving a
        // sum that leaves that thread out.
        UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!thread || !GetThreadTimes(thread.get(), &created, &exited, &kernel, &user)) {
            return false;
        }
        total += units(kernel) + units(user);
    }
    result = total;
    return true;
}
