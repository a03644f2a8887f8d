#pragma once

#include <windows.h>

#include <cstdint>

// ReadFile and WriteFile on an overlapped pipe handle, for the connections of PipeHost and
// PipeClient. Each returns what the Windows function returns: true when the call completed at once,
// false with ERROR_IO_PENDING while it goes on; GetLastError tells why it failed otherwise.
namespace PipeCalls {

inline bool read(void* handle, std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count, void* overlapped) {
    DWORD read = 0;
    const BOOL result = ReadFile(handle, bytes, size, &read, static_cast<OVERLAPPED*>(overlapped));
    count = read;
    return result != FALSE;
}

inline bool write(void* handle, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& count,
                  void* overlapped) {
    DWORD written = 0;
    const BOOL result = WriteFile(handle, bytes, size, &written, static_cast<OVERLAPPED*>(overlapped));
    count = written;
    return result != FALSE;
}

}  // namespace PipeCalls
