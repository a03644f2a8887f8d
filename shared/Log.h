#pragma once

#include <filesystem>
#include <string>

#if defined(__MINGW32__)
#define VELMORA_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VELMORA_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// The process-wide logger of both deliverables. Every line goes to the console (see Console), the
// debugger output and a time-stamped file in the common log folder. The folders are created for
// LocalSystem and Administrators alone; when one of them is a link or has another owner, no file
// is written and nothing is cleaned up for the rest of the process (one line on the debugger
// output says why). Callable from any thread; a log call never fails and never throws. Never pass
// a password to it.
class Log {
public:
    // Sets the log name (part of the file name) and opens the log file if none is open yet.
    static void init(const std::string& name);
    // The same for a process that sets its log up where nothing else may run (the provider's
    // DllMain, under the loader lock, where reporting to the event log is an RPC): the event a
    // refused log folder raises is held until reportHeldEvents().
    static void initHoldingEvents(const std::string& name);
    // Reports the event held since initHoldingEvents(), once, on the calling thread, and reports
    // later ones at once.
    static void reportHeldEvents();

    VELMORA_PRINTF_FORMAT(1, 2) static void info(const char* format, ...);
    VELMORA_PRINTF_FORMAT(1, 2) static void error(const char* format, ...);
    // Asked before every error line; a line it refuses is not written. Null (the start) writes
    // every line. ErrorBudget installs its own, so that the log needs to know nothing of budgets.
    using ErrorFilter = bool (*)();
    static void setErrorFilter(ErrorFilter filter);

    // Where console lines go. The service and the provider keep every level on standard output,
    // where their tests and stand-ins read the log (the start). The program's options put error
    // lines on standard error, beside their other refusals, so that standard output holds only
    // what a script reads from them (a card, a key, a report) and their information lines.
    enum class Console { allOnStandardOutput, errorsOnStandardError };
    static void setConsole(Console console);

    // Traces that are kept in the code for reading; they write nothing anywhere.
    VELMORA_PRINTF_FORMAT(1, 2) static void debug(const char*, ...) {}

    // <common application data>/Velmora/CredentialProvider/Logs
    static std::filesystem::path folder();
    // Gives the log folders that exist the protected permissions where they lack them (folders
    // of earlier versions inherit the machine data folder's), one information line for each, an
    // error line for each that could not be changed. For the service, which runs as LocalSystem.
    static void protectFolders();

private:
    static void write(const std::string& message, char level);
    static void start(const std::string& name, bool holdEvents);
    static void open();
};

// Full path of the process's image file (in the provider: the LogonUI host, not the provider).
std::string executablePath();
// Full path of the module that holds this code: the service program or the provider library.
std::string modulePath();
// The folder of modulePath(), every character of its name kept.
std::filesystem::path moduleDirectory();
