#include <windows.h>

#include <cstdio>

// Connects to the service pipe as a provider would, retrying for up to ten seconds while the
// service starts. Exit code 0 once a connection was made, 1 otherwise.
int main() {
    constexpr const char* kPipeName = "\\\\.\\pipe\\VelmoraCredentialService";
    DWORD lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE pipe = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            std::printf("connected\n");
            CloseHandle(pipe);
            return 0;
        }
        lastError = GetLastError();
        Sleep(100);
    }
    std::printf("could not connect: %lu\n", lastError);
    return 1;
}
