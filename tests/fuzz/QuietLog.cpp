// The fuzz programs are linked with the logger's line functions wrapped (ld --wrap, see
// CMakeLists.txt). A line is still formatted, so its arguments are read as they are in the
// service, and then dropped: opening the log and writing every line of every run would take longer
// than the code under test and fill the disk.
#include <cstdarg>
#include <cstdio>

namespace {

__attribute__((format(printf, 1, 0))) void formatAndDrop(const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
}

}  // namespace

// Log::info(const char*, ...) and Log::error(const char*, ...).
extern "C" void __wrap__ZN3Log4infoEPKcz(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatAndDrop(format, args);
    va_end(args);
}

extern "C" void __wrap__ZN3Log5errorEPKcz(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatAndDrop(format, args);
    va_end(args);
}
