#pragma once

#include <windows.h>

#include <cstdint>

// ReadFile and WriteFile on a pipe handle, for the connections of PipeHost and PipeClient. Each
// returns what the Windows function returns; GetLastError tells why it failed.
namespace PipeCalls {

inline bool read(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) {
    DWORD read = 0;
    const BOOL result = ReadFile(handle, bytes, size, &read, nullptr);
    count = read;
    return result != FALSE;
}

inline bool write(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count) {
    DWORD written = 0;
    const BOOL result = WriteFile(handle, bytes, size, &written, nullptr);
    count = written;
    return result != FALSE;
}

}  // namespace PipeCalls
