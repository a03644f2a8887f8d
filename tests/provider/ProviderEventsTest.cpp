/*
 * Checks that the provider and a tile can be called back, while they notify LogonUI's sinks, from
 * another thread that the sink waits for, without that thread blocking on their locks. Messages
 * are dispatched on the message pipe from a separate thread, as the pipe thread would, so the
 * channel's handler list is locked during delivery. Each sink starts a thread that calls back into
 * the provider or the tile, waits up to five seconds for it, and records the answers and the
 * timing under its own mutex. The test thread polls those records and then checks them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/CredentialProvider.h"
#include "provider/LocalizedText.h"
#include "shared/CommunicationChannel.h"
#include "shared/MessageCardRefused.h"
#include "shared/SystemClock.h"
#include "tests/provider/CredentialsMessage.h"
#include "tests/provider/FakeLogonUi.h"

// A program of its own: a message dispatched on the channel reaches every tile of the process, and
// here there are only the ones these tests made; each test watches only its own.
namespace {

using namespace std::chrono_literals;

// LogonUI's sink as it may behave: on a change it has another thread call back into the provider
// (as LogonUI's own thread would) and waits for that thread.
class CallingBackEvents final : public FakeUnknown<ICredentialProviderEvents> {
public:
    // Stores the provider without taking a reference; the test keeps it alive.
    explicit CallingBackEvents(ICredentialProvider* provider) : provider_(provider) {}

    // The callback thread is kept in caller_ so that waitForCall can join it. The five-second wait
    // turns a lock held by the provider into a false finishedInTime_ instead of a hang.
    HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR adviseContext) override {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        caller_ = std::thread([this, adviseContext, done = std::move(done)]() mutable {
            std::vector<HRESULT> answers;
            answers.push_back(provider_->UnAdvise());
            // Re-advising from inside the notification is part of what must not block.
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
            // The answers are stored under lock_ before the promise is set, so a reader that sees
            // the call also sees them.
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
    // Guards every field below, which the callback thread, LogonUI's calling thread and the test
    // thread all touch.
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
    // Dispatching from a thread of its own mimics the pipe thread. The test thread must stay free
    // to poll the sink.
    std::thread pipe([&card] { CommunicationChannel::messagePipe().dispatch(&card); });
    const bool called = events.waitForCall(20s);
    pipe.join();

    ASSERT_TRUE(called);
    EXPECT_TRUE(events.finishedInTime()) << "the sink's other thread waited on a lock of ours";
    EXPECT_EQ(events.answers(), (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}))
        << "UnAdvise, Advise, GetCredentialCount, a new provider";
    EXPECT_EQ(events.autoLogon(), TRUE) << "the count saw the card";
    // After a pause there must still be only one call, so the re-Advise inside the callback did
    // not trigger another notification.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.calls(), 1);
    EXPECT_EQ(provider->UnAdvise(), S_OK);
    // The sink's own reference is the only one left once the provider has let it go.
    EXPECT_EQ(events.references, 1) << "every reference taken for a call was given back";
}

// A tile's sink as LogonUI may behave: on a field change it has another thread call back into the
// tile and the provider (as LogonUI's own thread would) and waits for that thread.
class CallingBackTileEvents final : public FakeUnknown<ICredentialProviderCredentialEvents> {
public:
    CallingBackTileEvents(ICredentialProvider* provider, ICredentialProviderCredential* tile)
        : provider_(provider), tile_(tile) {}

    // Unlike the provider sink, this joins its thread before returning, and allInTime_ stays true
    // only if every call finished within five seconds.
    HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential*, DWORD, LPCWSTR text) override {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread caller([this, done = std::move(done)]() mutable {
            std::vector<HRESULT> answers;
            LPWSTR read = nullptr;
            // The caller owns the returned copy of field 2's text and frees it at once.
            answers.push_back(tile_->GetStringValue(2, &read));
            CoTaskMemFree(read);
            answers.push_back(tile_->UnAdvise());
            answers.push_back(tile_->Advise(this));
            DWORD count = 0;
            DWORD defaultIndex = 0;
            BOOL autoLogon = FALSE;
            answers.push_back(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon));
            std::lock_guard guard(lock_);
            answers_ = answers;
            done.set_value();
        });
        const bool inTime = finished.wait_for(5s) == std::future_status::ready;
        caller.join();
        std::lock_guard guard(lock_);
        texts_.push_back(text);
        allInTime_ = allInTime_ && inTime;
        return S_OK;
    }
    // The remaining sink methods are not used by these messages and refuse.
    HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD,
                                            CREDENTIAL_PROVIDER_FIELD_STATE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                       CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND*) override { return E_NOTIMPL; }

    // Waits until the sink was given `count` texts.
    std::vector<std::wstring> waitForTexts(std::size_t count, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(lock_);
                if (texts_.size() >= count) {
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard guard(lock_);
        return texts_;
    }
    bool allInTime() {
        std::lock_guard guard(lock_);
        return allInTime_;
    }
    std::vector<HRESULT> answers() {
        std::lock_guard guard(lock_);
        return answers_;
    }

private:
    ICredentialProvider* provider_;
    ICredentialProviderCredential* tile_;
    std::mutex lock_;
    std::vector<std::wstring> texts_;
    bool allInTime_ = true;
    std::vector<HRESULT> answers_;
};

TEST(ProviderEvents, ATileSinkThatCallsBackFromAnotherThreadAndWaitsForItIsNotBlockedByOurLocks) {
    // Fixes the locale so the tile's texts can be compared with the English strings.
    const ScopedLocaleOverride english(L"en-US");
    ICredentialProvider* provider = nullptr;
    ASSERT_EQ(CredentialProvider::create(IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
    ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    FakeEvents providerEvents;
    ASSERT_EQ(provider->Advise(&providerEvents, 5), S_OK);
    ICredentialProviderCredential* tile = nullptr;
    // The tile reference taken here is released at the end of the test.
    ASSERT_EQ(provider->GetCredentialAt(0, &tile), S_OK);
    CallingBackTileEvents events(provider, tile);
    ASSERT_EQ(tile->Advise(&events), S_OK);

    // As the pipe thread delivers them: through the channel, whose handler list is locked meanwhile.
    const PipeMessage connected{messageId("MessagePipeConnected"), sizeof(PipeMessage)};
    MessageCardRefused refused{};
    refused.id = kMessageCardRefusedId;
    refused.size = sizeof(refused);
    refused.reason = static_cast<std::uint16_t>(CardRefusal::otherSite);
    refused.timestamp = SystemClock::now();
    std::thread pipe([&] {
        CommunicationChannel::messagePipe().dispatch(&connected);
        CommunicationChannel::messagePipe().dispatch(&refused);
    });
    const std::vector<std::wstring> texts = events.waitForTexts(2, 20s);
    pipe.join();

    // Each message changes the text once, in dispatch order: the connection gives the tap prompt,
    // and the refusal for another site gives its reason.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"Tap your card", L"This card is not for this site"}));
    EXPECT_TRUE(events.allInTime()) << "the sink's other thread waited on a lock of ours";
    EXPECT_EQ(events.answers(), (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}))
        << "GetStringValue, UnAdvise, Advise, GetCredentialCount";
    EXPECT_EQ(tile->UnAdvise(), S_OK);
    EXPECT_EQ(events.references, 1) << "every reference taken for a call was given back";
    tile->Release();
    EXPECT_EQ(provider->UnAdvise(), S_OK);
}

}  // namespace
