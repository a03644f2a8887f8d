#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>

// Turns a class into a Windows service: hands the process to the service control manager's
// dispatcher, reports the service's status, reacts to the stop control, and creates, starts,
// stops and deletes the service's entry. Derived classes supply the names and the start-up work.
class ServiceInterface {
public:
    // Runs the service under the dispatcher; returns true once the service has stopped, false at
    // once (with an error line) when the dispatcher cannot be started, e.g. when run by hand.
    bool run();
    using CreateServiceFunction = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD, DWORD, DWORD, LPCSTR,
                                                     LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR);
    // Replaces any service of this name by a fresh entry (automatic start, LocalSystem, the
    // quoted path of this program, the recovery actions below) and starts it. True once the
    // service is past starting and every step succeeded. The entry is created through `create`
    // (the real call unless a test passes its own).
    bool install(CreateServiceFunction create = CreateServiceA);
    // Stops and deletes the service. True when it was deleted or did not exist.
    bool uninstall();
    // The command line the installed service of this name starts ("" when there is none), as
    // the service control manager holds it: quoted or not, in the ANSI code page.
    std::string installedCommandLine();

    // The recovery of an unattended display: when the service's process ends without having
    // reported stopped, the service control manager restarts it after 5 s, then 10 s, then 30 s
    // for every later failure; a day without failure starts the count afresh. The same holds for
    // a service that stops with an error of its own (a part that cannot start), not only for a
    // crash: the failure-actions flag.
    static constexpr DWORD kRecoveryResetSeconds = 86400;
    static constexpr DWORD kRecoveryRestartDelaysMs[] = {5000, 10000, 30000};
    using ChangeServiceConfig2Function = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);
    // Sets the recovery actions and the failure-actions flag on `service` through `change` (the
    // real call unless a test passes its own). False with one error line when either fails; a
    // service control manager that does not know the flag (ERROR_INVALID_LEVEL) is said in an
    // information line and is no failure. The wide call, whose answer for an unknown level is
    // that level error; both structures carry no text here.
    bool applyRecoveryActions(SC_HANDLE service, ChangeServiceConfig2Function change = ChangeServiceConfig2W);

    // The service main and the control handler; the service control manager calls them without
    // a context, so they reach the object through instance.
    static void WINAPI serviceMain(DWORD argc, LPSTR* argv);
    static void WINAPI controlHandler(DWORD control);

    // The object being run; set by run().
    static inline ServiceInterface* instance = nullptr;

    virtual const char* getDisplayName() = 0;
    virtual const char* getDescription() = 0;
    virtual const char* getName() = 0;

protected:
    ServiceInterface() = default;
    ~ServiceInterface() = default;

    // Called once on the service thread right after the service was reported running.
    // False when the service cannot work; it then stops with a service-specific exit code.
    virtual bool onStart() { return true; }
    // Called on the service thread after the stop was noticed, before it is reported stopped.
    virtual void onStop() {}

private:
    void reportStatus(DWORD state);
    // Sleeps on the service thread until the stop control arrives: an idle service never wakes.
    void waitForStop();

    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status = {};
    std::mutex stopMutex;  // guards stopRequested
    std::condition_variable stopSignal;
    bool stopRequested = false;
};
