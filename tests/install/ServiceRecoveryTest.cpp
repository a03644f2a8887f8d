#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/ServiceHandle.h"
#include "service/ServiceInterface.h"
#include "shared/Log.h"

namespace {

// The name carries the process id, so a real entry made by one run never collides with another
// run's.
class RecoveryTestService : public ServiceInterface {
public:
    const char* getDisplayName() override { return "Velmora recovery test"; }
    const char* getDescription() override { return "Created and deleted by a test"; }
    const char* getName() override { return name.c_str(); }

    std::string name = "velmora_recovery_test_" + std::to_string(GetCurrentProcessId());
};

// What the service control manager was handed, copied out while each call lasts.
struct Recorded {
    // Every level asked for, in call order, so a test sees both which calls came and in what
    // order.
    std::vector<DWORD> levels;
    DWORD resetPeriod = 0;
    std::vector<SC_ACTION> actions;
    // Empty until a flag call arrives, so a missing call is told apart from a FALSE flag.
    std::optional<BOOL> flag;
    // The level that fails, and with which error.
    DWORD failingLevel = 0;
    // With failingLevel 0, which is neither level the code passes, every call succeeds.
    DWORD failure = 0;
};
Recorded recorded;

// The caller's structures live only for the call, so everything needed is copied out before
// returning.
BOOL WINAPI recordChange(SC_HANDLE, DWORD level, LPVOID info) {
    recorded.levels.push_back(level);
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
        const auto* failureActions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
        recorded.resetPeriod = failureActions->dwResetPeriod;
        // The action array is copied by value; keeping lpsaActions would keep a pointer into the
        // caller's memory.
        recorded.actions.assign(failureActions->lpsaActions,
                                failureActions->lpsaActions + failureActions->cActions);
    } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
        recorded.flag = static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures;
    }
    // The level was already pushed, so a failing call still shows up in levels.
    if (level == recorded.failingLevel) {
        SetLastError(recorded.failure);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// The null handle is never used, because recordChange ignores its first argument.
TEST(ServiceRecovery, RestartsAfterFiveTenAndThirtySecondsAlsoAfterAnErrorStopAndForgetsFailuresAfterADay) {
    RecoveryTestService service;
    recorded = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(service.applyRecoveryActions(nullptr, recordChange));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[I] Set recovery actions: restart after 5 s, 10 s, 30 s\n"
              "[I] Recovery actions apply also when the service stops with an error\n");
    EXPECT_EQ(recorded.levels, (std::vector<DWORD>{SERVICE_CONFIG_FAILURE_ACTIONS, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG}));
    // 86400 s is 24 × 60 × 60, one day without failures before the count starts again.
    EXPECT_EQ(recorded.resetPeriod, 86400u);
    // Delays are in milliseconds: 5000 ms matches the "5 s" of the log line.
    const DWORD delays[] = {5000, 10000, 30000};
    ASSERT_EQ(recorded.actions.size(), std::size(delays));
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        EXPECT_EQ(recorded.actions[i].Type, SC_ACTION_RESTART) << i;
        EXPECT_EQ(recorded.actions[i].Delay, delays[i]) << i;
    }
    EXPECT_EQ(recorded.flag, std::optional<BOOL>(TRUE));
}

// A failing first call ends before the flag call and prints no actions line. A failing flag call
// fails the whole, except ERROR_INVALID_LEVEL, which counts as applied with an info line. The 0x5
// printed is ERROR_ACCESS_DENIED.
TEST(ServiceRecovery, FailuresOfEitherCall) {
    struct Case {
        DWORD failingLevel;
        DWORD failure;
        bool applied;
        std::string output;
    };
    RecoveryTestService service;
    const std::string actionsLine = "[I] Set recovery actions: restart after 5 s, 10 s, 30 s\n";
    const Case cases[] = {
        {SERVICE_CONFIG_FAILURE_ACTIONS, ERROR_ACCESS_DENIED, false,
         "[E] Failed to set the recovery actions of " + service.name + ": 0x5\n"},
        {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, ERROR_ACCESS_DENIED, false,
         actionsLine + "[E] Failed to set the failure-actions flag of " + service.name + ": 0x5\n"},
        // What Wine's service control manager answers: it knows no such flag.
        {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, ERROR_INVALID_LEVEL, true,
         actionsLine +
             "[I] The service control manager does not know the failure-actions flag: recovery follows crashes only\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // recorded would otherwise carry levels and actions over from the previous case.
        recorded = {};
        recorded.failingLevel = c.failingLevel;
        recorded.failure = c.failure;
        testing::internal::CaptureStdout();
        EXPECT_EQ(service.applyRecoveryActions(nullptr, recordChange), c.applied);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

namespace {

// What -register hands the service control manager when it creates the entry, before the
// service could ever quote its own path.
struct Creation {
    int calls = 0;
    std::string name;
    std::string binaryPath;
    DWORD serviceType = 0;
    DWORD startType = 0;
    bool localSystem = false;
};
Creation creation;

// Same parameter list as CreateServiceA, so install can take it in its place.
SC_HANDLE WINAPI recordCreate(SC_HANDLE, LPCSTR name, LPCSTR, DWORD, DWORD serviceType, DWORD startType, DWORD,
                              LPCSTR binaryPath, LPCSTR, LPDWORD, LPCSTR, LPCSTR account, LPCSTR) {
    ++creation.calls;
    creation.name = name;
    creation.binaryPath = binaryPath;
    creation.serviceType = serviceType;
    creation.startType = startType;
    // A null account is how the service is made to run as LocalSystem.
    creation.localSystem = account == nullptr;
    // Nothing is created, so nothing is started.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

}  // namespace

TEST(ServiceCreation, TheEntryIsCreatedWithTheProgramsPathQuoted) {
    RecoveryTestService service;
    creation = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(service.install(recordCreate));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[I] Did not find " + service.name + "\n[I] Failed to register " + service.name + ": 0x5\n");
    ASSERT_EQ(creation.calls, 1);
    EXPECT_EQ(creation.name, service.name);
    // The path is quoted already at creation, the form that ServiceImagePath::quoted also gives.
    EXPECT_EQ(creation.binaryPath, "\"" + executablePath() + "\"");
    EXPECT_EQ(creation.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(creation.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_TRUE(creation.localSystem);
}

// The real call on a real service entry, read back as far as the service control manager keeps
// it: Wine 8 accepts the actions but keeps none, and answers the query with ERROR_INVALID_LEVEL.
TEST(ServiceRecovery, TheServiceControlManagerTakesThem) {
    RecoveryTestService service;
    // Opening the manager with full access needs the rights to create services; without them the
    // test stops here.
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    // Demand start, and the entry is never started, so its program path is only stored, never run.
    const ServiceHandle entry(CreateServiceA(manager.get(), service.getName(), service.getDisplayName(),
                                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                             SERVICE_ERROR_NORMAL, "\"C:\\velmora_recovery_test.exe\"", nullptr,
                                             nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(entry) << GetLastError();
    testing::internal::CaptureStdout();
    // The real manager's answers vary, so the log is captured and dropped rather than compared.
    EXPECT_TRUE(service.applyRecoveryActions(entry.get()));
    testing::internal::GetCapturedStdout();

    // 4096 bytes held as 64-bit words, so the structure, which holds a pointer, lies aligned where
    // it is read in place.
    std::vector<std::uint64_t> buffer(512);
    DWORD needed = 0;
    if (QueryServiceConfig2A(entry.get(), SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buffer.data()),
                             static_cast<DWORD>(buffer.size() * sizeof(buffer[0])), &needed)) {
        const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buffer.data());
        EXPECT_EQ(actions->dwResetPeriod, 86400u);
        ASSERT_EQ(actions->cActions, 3u);
        EXPECT_EQ(actions->lpsaActions[0].Delay, 5000u);
        EXPECT_EQ(actions->lpsaActions[1].Delay, 10000u);
        EXPECT_EQ(actions->lpsaActions[2].Delay, 30000u);
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    }
    // The flag likewise, where the service control manager knows it (Wine 8 does not).
    if (QueryServiceConfig2W(entry.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(buffer.data()),
                             static_cast<DWORD>(buffer.size() * sizeof(buffer[0])), &needed)) {
        EXPECT_TRUE(reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())->fFailureActionsOnNonCrashFailures);
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    }
    // Deletes the entry so that a later run can create it again.
    EXPECT_TRUE(DeleteService(entry.get()));
}
