/*
 * Runs the process as a Windows service and registers or removes it with the service control
 * manager. run hands serviceMain to the dispatcher through the static instance. serviceMain
 * reports running, calls onStart, then blocks in waitForStop until controlHandler sets
 * stopRequested on a stop control, and finally calls onStop. install first removes any registered
 * copy, then creates the service with a quoted path, sets its description and recovery actions,
 * and polls it out of the stopped state. uninstall polls it through stopping into deletion. Every
 * manager handle sits in a ServiceHandle, so each return closes it.
 */
#include "service/ServiceInterface.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "service/ServiceHandle.h"
#include "shared/Log.h"

namespace {

constexpr auto kStatusPollInterval = std::chrono::milliseconds(250);
// A service stuck in a pending state must not hang -register or -unregister for ever.
constexpr auto kStatusPollLimit = std::chrono::seconds(30);

// What a step does with one queried state: keep polling, succeed or fail.
enum class PollStep { wait, done, failed };

// Queries the service's state every 250 ms and hands it to step until step says done or failed,
// or until the limit is over.
bool pollServiceState(SC_HANDLE service, const char* name, const std::function<PollStep(DWORD)>& step) {
    const auto deadline = std::chrono::steady_clock::now() + kStatusPollLimit;
    for (;;) {
        // Sleeping before each query gives a start or stop issued by the previous step time to
        // show in the state.
        std::this_thread::sleep_for(kStatusPollInterval);
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                  sizeof(status), &needed)) {
            Log::error("Failed to get service status");
            return false;
        }
        switch (step(status.dwCurrentState)) {
        case PollStep::done:
            return true;
        case PollStep::failed:
            return false;
        case PollStep::wait:
            break;
        }
        // The deadline is checked after the step, so the last state queried still gets its step
        // before the give-up.
        if (std::chrono::steady_clock::now() >= deadline) {
            Log::error("Gave up waiting for %s: still in state %u after 30 s", name,
                       static_cast<unsigned>(status.dwCurrentState));
            return false;
        }
    }
}

}  // namespace

// serviceMain is a static callback with no context argument, so it finds this object through
// instance, which must be set before the dispatcher runs.
bool ServiceInterface::run() {
    instance = this;
    SERVICE_TABLE_ENTRYA table[] = {
        {const_cast<LPSTR>(getName()), serviceMain},
        {nullptr, nullptr},
    };
    // The dispatcher blocks until the service has stopped; it fails when the process was not
    // started by the service control manager.
    if (!StartServiceCtrlDispatcherA(table)) {
        Log::error("Failed to run service");
        return false;
    }
    return true;
}

void WINAPI ServiceInterface::serviceMain(DWORD, LPSTR*) {
    Log::debug("Service main");
    ServiceInterface* service = instance;
    service->statusHandle = RegisterServiceCtrlHandlerA(service->getName(), controlHandler);
    if (service->statusHandle == nullptr) {
        Log::error("Failed to register service");
        return;
    }
    service->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service->status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    service->status.dwWin32ExitCode = 0;
    service->status.dwServiceSpecificExitCode = 0;
    service->status.dwCheckPoint = 0;
    service->status.dwWaitHint = 0;
    // Reported running before the start-up work: the work only starts threads and returns.
    service->reportStatus(SERVICE_RUNNING);
    // Only the start-up work runs between reporting running and the wait; a part that fails turns
    // the service stopped with an error.
    if (!service->onStart()) {
        // What did start keeps no secret: a card is stored only once every part runs.
        Log::error("Service start failed");
        // ERROR_SERVICE_SPECIFIC_ERROR makes the manager read dwServiceSpecificExitCode; with the
        // failure-actions flag set, this stop counts as a failure and triggers a restart.
        service->status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        service->status.dwServiceSpecificExitCode = 1;
        service->reportStatus(SERVICE_STOPPED);
        return;
    }
    // Blocks this thread, the one serviceMain was called on, until a stop control arrives.
    service->waitForStop();
    service->onStop();
    service->reportStatus(SERVICE_STOPPED);
}

void WINAPI ServiceInterface::controlHandler(DWORD control) {
    Log::debug("Service control message");
    // Every other control, interrogate included, is left unanswered.
    if (control != SERVICE_CONTROL_STOP) {
        return;
    }
    ServiceInterface* service = instance;
    // Stop pending is reported at once; onStop and the final stopped report follow on
    // serviceMain's thread.
    service->reportStatus(SERVICE_STOP_PENDING);
    {
        // Setting the flag under the mutex means waitForStop either sees it in its predicate or is
        // already waiting and gets the notify, so no stop is missed.
        std::lock_guard guard(service->stopMutex);
        service->stopRequested = true;
    }
    service->stopSignal.notify_all();
}


void ServiceInterface::reportStatus(DWORD state) {
    status.dwCurrentState = state;
    Log::debug("Service status %i", static_cast<int>(state));
    // A failed status report is only logged; the service goes on.
    if (!SetServiceStatus(statusHandle, &status)) {
        Log::info("Failed to set service status");
    }
}

void ServiceInterface::waitForStop() {
    std::unique_lock lock(stopMutex);
    // The predicate returns at once if the stop came before the wait began.
    stopSignal.wait(lock, [this] { return stopRequested; });
}

bool ServiceInterface::install(CreateServiceFunction create) {
    // A registered copy is stopped and deleted first, so a repeated install replaces it; if that
    // fails, nothing is created.
    if (!uninstall()) {
        return false;
    }
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        Log::error("Failed to access service controller: 0x%x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    // Quoted, so that under "C:\Program Files\..." Windows never tries to start C:\Program.exe.
    const std::string binaryPath = "\"" + executablePath() + "\"";
    // create takes the same arguments as CreateServiceA; the service starts automatically at boot
    // and runs in its own process.
    const ServiceHandle service(create(manager.get(), getName(), getDisplayName(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        Log::info("Failed to register %s: 0x%x", getName(), static_cast<unsigned>(GetLastError()));
        return false;
    }
    SERVICE_DESCRIPTIONA description = {const_cast<LPSTR>(getDescription())};
    // The description's result is not checked: a service without one still runs.
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    Log::info("Registered %s", getName());
    // Started even without its recovery actions, but the installation reports the failure.
    const bool recoverySet = applyRecoveryActions(service.get());

    // Stopped leads to a start and more polling, start pending to more polling; any other state,
    // running included, counts as started.
    const bool started = pollServiceState(service.get(), getName(), [&](DWORD state) {
        switch (state) {
        case SERVICE_STOPPED:
            Log::info("Starting service");
            if (!StartServiceA(service.get(), 0, nullptr)) {
                Log::error("Failed to start service status");
                return PollStep::failed;
            }
            return PollStep::wait;
        case SERVICE_START_PENDING:
            return PollStep::wait;
        default:
            Log::info("Service is starting");
            return PollStep::done;
        }
    });
    return recoverySet && started;
}

bool ServiceInterface::applyRecoveryActions(SC_HANDLE service, ChangeServiceConfig2Function change) {
    // One restart action for each configured delay, in order.
    SC_ACTION actions[std::size(kRecoveryRestartDelaysMs)] = {};
    for (std::size_t i = 0; i < std::size(actions); ++i) {
        actions[i] = {SC_ACTION_RESTART, kRecoveryRestartDelaysMs[i]};
    }
    SERVICE_FAILURE_ACTIONSA failureActions = {};
    // Failures counted for the recovery actions go back to zero after this many seconds without
    // one.
    failureActions.dwResetPeriod = kRecoveryResetSeconds;
    failureActions.cActions = static_cast<DWORD>(std::size(actions));
    failureActions.lpsaActions = actions;
    if (!change(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
        Log::error("Failed to set the recovery actions of %s: 0x%x", getName(), static_cast<unsigned>(GetLastError()));
        return false;
    }
    Log::info("Set recovery actions: restart after %u s, %u s, %u s", static_cast<unsigned>(actions[0].Delay / 1000),
              static_cast<unsigned>(actions[1].Delay / 1000), static_cast<unsigned>(actions[2].Delay / 1000));
    // Without the flag Windows restarts only a process that ended without reporting stopped;
    // a service that stops with its own error code, as ours does when a part cannot start, would
    // stay stopped.
    SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
    if (!change(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        const DWORD error = GetLastError();
        // An older manager rejects this configuration level; recovery then applies to crashes
        // only, and that is not treated as a failure.
        if (error == ERROR_INVALID_LEVEL) {
            Log::info("The service control manager does not know the failure-actions flag: recovery follows crashes only");
            return true;
        }
        Log::error("Failed to set the failure-actions flag of %s: 0x%x", getName(), static_cast<unsigned>(error));
        return false;
    }
    Log::info("Recovery actions apply also when the service stops with an error");
    return true;
}

// Gives the empty string whenever the manager, the service or its configuration cannot be read.
std::string ServiceInterface::installedCommandLine() {
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return {};
    }
    const ServiceHandle service(OpenServiceA(manager.get(), getName(), SERVICE_QUERY_CONFIG));
    if (!service) {
        return {};
    }
    DWORD needed = 0;
    // The first call, with no buffer, only reports how many bytes the configuration and its
    // strings need.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    if (needed == 0) {
        return {};
    }
    // Rounded up to whole 8-byte elements so the structure lies in aligned storage: needed = 100
    // gives 13 elements, 104 bytes.
    std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.get(), config, needed, &needed) || config->lpBinaryPathName == nullptr) {
        return {};
    }
    // Copied into the returned string before the buffer it points into is freed.
    return config->lpBinaryPathName;
}

bool ServiceInterface::uninstall() {
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        Log::error("Failed to access service controller: 0x%x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    const ServiceHandle service(OpenServiceA(manager.get(), getName(), SERVICE_ALL_ACCESS));
    // A service that is not registered counts as uninstalled.
    if (!service) {
        Log::info("Did not find %s", getName());
        return true;
    }

    // Running leads to a stop control and more polling, stopped to deletion and success; every
    // other state waits, at most until the 30 s limit.
    return pollServiceState(service.get(), getName(), [&](DWORD state) {
        switch (state) {
        case SERVICE_RUNNING: {
            Log::info("Stopping service");
            SERVICE_STATUS stopStatus = {};
            if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &stopStatus)) {
                Log::error("Failed to stop");
                return PollStep::failed;
            }
            return PollStep::wait;
        }
        case SERVICE_STOPPED:
            Log::info("Service is stopped");
            if (!DeleteService(service.get())) {
                Log::error("Failed to delete %s: 0x%x", getName(), static_cast<unsigned>(GetLastError()));
                return PollStep::failed;
            }
            Log::info("Unregistered %s", getName());
            return PollStep::done;
        default:
            return PollStep::wait;
        }
    });
}
