#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ServiceHandle.h"
#include "service/ServiceInterface.h"

namespace {

class RecoveryTestService : public ServiceInterface {
public:
    const char* getDisplayName() override { return "Velmora recovery test"; }
    const char* getDescription() override { return "Created and deleted by a test"; }
    const char* getName() override { return name.c_str(); }

    std::string name = "velmora_recovery_test_" + std::to_string(GetCurrentProcessId());
};

// What the service control manager was handed, copied out while the call lasts.
struct Recorded {
    int calls = 0;
    DWORD level = 0;
    DWORD resetPeriod = 0;
    std::vector<SC_ACTION> actions;
    bool succeed = true;
};
Recorded recorded;

BOOL WINAPI recordChange(SC_HANDLE, DWORD level, LPVOID info) {
    ++recorded.calls;
    recorded.level = level;
    const auto* failureActions = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
    recorded.resetPeriod = failureActions->dwResetPeriod;
    recorded.actions.assign(failureActions->lpsaActions, failureActions->lpsaActions + failureActions->cActions);
    if (!recorded.succeed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

TEST(ServiceRecovery, RestartsAfterFiveTenAndThirtySecondsAndForgetsFailuresAfterADay) {
    RecoveryTestService service;
    recorded = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(service.applyRecoveryActions(nullptr, recordChange));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Set recovery actions: restart after 5 s, 10 s, 30 s\n");
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
    EXPECT_EQ(recorded.resetPeriod, 86400u);
    const DWORD delays[] = {5000, 10000, 30000};
    ASSERT_EQ(recorded.actions.size(), std::size(delays));
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        EXPECT_EQ(recorded.actions[i].Type, SC_ACTION_RESTART) << i;
        EXPECT_EQ(recorded.actions[i].Delay, delays[i]) << i;
    }

    recorded = {};
    recorded.succeed = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(service.applyRecoveryActions(nullptr, recordChange));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[E] Failed to set the recovery actions of " + service.name + ": 0x5\n");
}

// The real call on a real service entry, read back as far as the service control manager keeps
// it: Wine 8 accepts the actions but keeps none, and answers the query with ERROR_INVALID_LEVEL.
TEST(ServiceRecovery, TheServiceControlManagerTakesThem) {
    RecoveryTestService service;
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    const ServiceHandle entry(CreateServiceA(manager.get(), service.getName(), service.getDisplayName(),
                                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                             SERVICE_ERROR_NORMAL, "\"C:\\velmora_recovery_test.exe\"", nullptr,
                                             nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(entry) << GetLastError();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(service.applyRecoveryActions(entry.get()));
    testing::internal::GetCapturedStdout();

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
    EXPECT_TRUE(DeleteService(entry.get()));
}
