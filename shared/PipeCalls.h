#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The Windows calls that make and use the pipe handles of PipeHost and PipeClient. Each returns
// what the Windows function returns; GetLastError tells why it failed. The classes call them
// through virtual functions of their own, so a test can see the arguments a call receives (flags
// that Wine ignores, for one) or make a call fail.
namespace PipeCalls {

// CreateNamedPipeA for one instance of `name`; null or INVALID_HANDLE_VALUE when it failed.
inline HANDLE create(const std::string& name, DWORD openMode, DWORD pipeMode, DWORD instances, DWORD bufferSize,
                     SECURITY_ATTRIBUTES* security) {
    return CreateNamedPipeA(name.c_str(), openMode, pipeMode, instances, bufferSize, bufferSize, 0, security);
}

// CreateFileA of the client's end; INVALID_HANDLE_VALUE when it failed.
inline HANDLE open(const std::string& name, DWORD access, DWORD flags) {
    return CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// ConnectNamedPipe with `overlapped`: true when a client is connected at once, false with
// ERROR_IO_PENDING while the wait goes on or with the error that ended it.
inline bool connect(HANDLE instance, OVERLAPPED* overlapped) {
    return ConnectNamedPipe(instance, overlapped) != FALSE;
}

// ReadFile and WriteFile on an overlapped handle: true when the call completed at once, false
// with ERROR_IO_PENDING while it goes on.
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
