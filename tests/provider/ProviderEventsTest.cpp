#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "provider/CredentialProvider.h"
#include "shared/CommunicationChannel.h"
#include "shared/SystemClock.h"
#include "tests/provider/CredentialsMessage.h"
#include "tests/provider/FakeLogonUi.h"

// A program of its own: a message dispatched on the channel reaches every tile of the process, and
// here there is only the one this test made.
namespace {

using namespace std::chrono_literals;

// LogonUI's sink as it may behave: on a change it has another thread call back into the provider
// (as LogonUI's own thread would) and waits for that thread.
class CallingBackEvents final : public FakeUnknown<ICredentialProviderEvents> {
public:
    explicit CallingBackEvents(ICredentialProvider* provider) : provider_(provider) {}

    HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR adviseContext) override {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        caller_ = std::thread([this, adviseContext, done = std::move(done)]() mutable {
            std::vector<HRESULT> answers;
            answers.push_back(provider_->UnAdvise());
            answers.push_back(provider_->Advise(this, adviseContext));
            DWORD count = 0;
            DWORD defaultIndex = 0;
            BOOL autoLogon = FALSE;
            answers.push_back(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon));
            ICredentialProvider* another = nullptr;
            answers.push_back(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&another)));
            {
                std::lock_guard guard(lock_);
                answers_ = answers;
                autoLogon_ = autoLogon;
            }
            done.set_value();
        });
        const bool inTime = finished.wait_for(5s) == std::future_status::ready;
        std::lock_guard guard(lock_);
        finishedInTime_ = inTime;
        ++calls_;
        return S_OK;
    }

    // Waits for the first call and the thread it started.
    bool waitForCall(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(lock_);
                if (calls_ > 0) {
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard guard(lock_);
        if (calls_ == 0) {
            return false;
        }
        caller_.join();
        return true;
    }

    int calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    bool finishedInTime() {
        std::lock_guard guard(lock_);
        return finishedInTime_;
    }
    std::vector<HRESULT> answers() {
        std::lock_guard guard(lock_);
        return answers_;
    }
    BOOL autoLogon() {
        std::lock_guard guard(lock_);
        return autoLogon_;
    }

private:
    ICredentialProvider* provider_;
    std::thread caller_;
    std::mutex lock_;
    int calls_ = 0;
    bool finishedInTime_ = false;
    std::vector<HRESULT> answers_;
    BOOL autoLogon_ = FALSE;
};

TEST(ProviderEvents, ASinkThatCallsBackFromAnotherThreadAndWaitsForItIsNotBlockedByOurLocks) {
    ICredentialProvider* provider = nullptr;
    ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
    ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    CallingBackEvents events(provider);
    ASSERT_EQ(provider->Advise(&events, 5), S_OK);

    // As the pipe thread delivers a card: through the channel, whose handler list is locked
    // meanwhile.
    const MessageCredentials card = credentialsMessage("alice", "Secret-1", SystemClock::now());
    std::thread pipe([&card] { CommunicationChannel::messagePipe().dispatch(&card); });
    const bool called = events.waitForCall(20s);
    pipe.join();

    ASSERT_TRUE(called);
    EXPECT_TRUE(events.finishedInTime()) << "the sink's other thread waited on a lock of ours";
    EXPECT_EQ(events.answers(), (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}))
        << "UnAdvise, Advise, GetCredentialCount, a new provider";
    EXPECT_EQ(events.autoLogon(), TRUE) << "the count saw the card";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.calls(), 1);
    EXPECT_EQ(provider->UnAdvise(), S_OK);
    EXPECT_EQ(events.references, 1) << "every reference taken for a call was given back";
}

}  // namespace
