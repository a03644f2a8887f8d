#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/CredentialStore.h"
#include "shared/CommunicationChannel.h"
#include "shared/DetachedThread.h"
#include "shared/EventLog.h"
#include "shared/MessageCredentials.h"
#include "shared/SystemClock.h"
#include "tests/support/TextCount.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = SystemClock::kTicksPerSecond;

// The store's clock: the real one, or an instant a test froze, plus an offset the tests move.
// Installed once and never removed, since the watcher thread reads it until the process ends.
std::atomic<std::int64_t> clockOffset{0};
std::atomic<std::int64_t> frozenAt{0};  // 0: the real clock runs

std::int64_t realNow() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void installClock() {
    static auto* clock = new SystemClock::ScopedOverride([] {
        const std::int64_t frozen = frozenAt.load();
        return (frozen != 0 ? frozen : realNow()) + clockOffset.load();
    });
    (void)clock;
}

// Stops the clock for its lifetime, so a boundary case checks exactly the instant it names.
class FrozenClock {
public:
    FrozenClock() { frozenAt = realNow(); }
    ~FrozenClock() { frozenAt = 0; }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
};

struct Sent {
    std::size_t bytes = 0;
    MessageCredentials record{};

    // Packed fields are copied out, never bound to references.
    std::uint16_t id() const { return record.id; }
    std::int64_t timestamp() const { return record.timestamp; }
    std::string user() const { return std::string(record.user, strnlen(record.user, sizeof(record.user))); }
    std::string password() const {
        return std::string(record.password, strnlen(record.password, sizeof(record.password)));
    }
};

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The store is process-wide and started once; each test begins with it empty and no provider.
// A provider connecting or disconnecting is played on the channel; sends are caught by a sink
// that plays the pipe: it gives a message to the providers at the console only, and says how
// many took it.
class CredentialStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        installClock();
        CredentialStore::start();
    }

    void SetUp() override {
        CredentialStore::reset();
        ASSERT_EQ(CredentialStore::providerConnections(), 0);
    }

    void TearDown() override {
        while (!providers_.empty()) {
            disconnectProvider();
        }
        CredentialStore::reset();
    }

    // A provider at the console, or one away from it (a credential prompt's, a logon screen of
    // another session), which the pipe never gives a card.
    void connectProvider(bool atConsole = true) {
        providers_.push_back(atConsole);
        atConsole_ += atConsole ? 1 : 0;
        CommunicationChannel::messagePipe().onState(true);
    }
    // The provider that connected last goes.
    void disconnectProvider() {
        CommunicationChannel::messagePipe().onState(false);
        atConsole_ -= providers_.back() ? 1 : 0;
        providers_.pop_back();
    }

    static void moveClock(std::int64_t ticks) { clockOffset += ticks; }

    static void card(const std::string& json) { CredentialStore::setCredentialData(DataBuffer(json)); }
    static void card(const std::string& user, const std::string& password) {
        card(R"({"u":")" + user + R"(","p":")" + password + R"("})");
    }

    std::vector<Sent> takeSent() {
        std::lock_guard guard(sentLock_);
        return std::exchange(sent_, {});
    }

private:
    std::mutex sentLock_;
    std::vector<Sent> sent_;
    CommunicationChannel::ScopedSendSink sink_{[this](const PipeMessage* message) {
        const int takers = atConsole_.load();
        if (takers == 0) {
            return std::size_t{0};
        }
        Sent sent;
        sent.bytes = message->size;
        std::memcpy(&sent.record, message, std::min<std::size_t>(message->size, sizeof(sent.record)));
        std::lock_guard guard(sentLock_);
        sent_.push_back(sent);
        return static_cast<std::size_t>(takers);
    }};
    std::vector<bool> providers_;  // connected, in order; true for those at the console
    std::atomic<int> atConsole_{0};
};

// Runs before every other test of this program (tests run in the order they are defined), while
// the store has not been started yet.
TEST(CredentialStoreStart, AWatcherThatCannotStartFailsTheStartWithOneLineAndALaterStartWorks) {
    testing::internal::CaptureStdout();
    bool started = true;
    {
        const DetachedThread::ScopedRefusal noThreads;
        started = CredentialStore::start();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_EQ(log.rfind("[E] Failed to start the credentials expiry watcher: ", 0), 0u) << log;
    EXPECT_EQ(countOf(log, "\n"), 1u) << log;

    EXPECT_TRUE(CredentialStore::start()) << "a later start tries again";
    EXPECT_TRUE(CredentialStore::start()) << "and then stays started";
}

TEST_F(CredentialStoreTest, ACardWhileAProviderIsConnectedIsSentOnceAsTheWholeRecord) {
    connectProvider();
    testing::internal::CaptureStdout();
    const std::int64_t before = SystemClock::now();
    card("alice", "s3cret");
    const std::int64_t after = SystemClock::now();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Send credentials to provider\n");

    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, 2064u);
    EXPECT_EQ(sent[0].id(), 0x20E3);
    EXPECT_EQ(sent[0].user(), "alice");
    EXPECT_EQ(sent[0].password(), "s3cret");
    EXPECT_EQ(std::memcmp(sent[0].record.reserved, "\0\0\0\0", 4), 0);
    EXPECT_GE(sent[0].timestamp(), before);
    EXPECT_LE(sent[0].timestamp(), after);
    EXPECT_FALSE(CredentialStore::holdsCredentials()) << "sent once, then forgotten";

    connectProvider();
    EXPECT_TRUE(takeSent().empty()) << "a later connection gets nothing";
}

TEST_F(CredentialStoreTest, ACachedCardGoesToAProviderConnectingWithinTenSecondsOnly) {
    struct Case {
        std::int64_t delay;
        bool sent;
    };
    // A negative delay is a clock set back after the card was stored: it expires the same way.
    const Case cases[] = {{0, true},
                          {5 * kSecond, true},
                          {99 * kSecond / 10, true},
                          {10 * kSecond - 1, true},
                          {10 * kSecond, false},
                          {12 * kSecond, false},
                          {-(10 * kSecond - 1), true},
                          {-10 * kSecond, false},
                          {-12 * kSecond, false}};
    const FrozenClock frozen;
    for (const Case& test : cases) {
        const std::int64_t stored = SystemClock::now();
        card("bob", "pw");
        ASSERT_TRUE(CredentialStore::holdsCredentials());
        EXPECT_TRUE(takeSent().empty()) << "no provider yet";
        moveClock(test.delay);
        connectProvider();

        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), test.sent ? 1u : 0u) << "delay " << test.delay;
        if (test.sent) {
            EXPECT_EQ(sent[0].user(), "bob");
            EXPECT_EQ(sent[0].timestamp(), stored) << "the time of storage, not of sending";
        }
        EXPECT_FALSE(CredentialStore::holdsCredentials()) << "delay " << test.delay;
        disconnectProvider();
    }
}

TEST_F(CredentialStoreTest, ANewCardReplacesTheCachedOneWithAFreshPeriod) {
    card("first", "one");
    moveClock(3 * kSecond);
    const std::int64_t second = SystemClock::now();
    card("second", "two");
    moveClock(8 * kSecond);  // the first card would now be 11 s old
    connectProvider();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user(), "second");
    EXPECT_EQ(sent[0].password(), "two");
    EXPECT_GE(sent[0].timestamp(), second);
}

TEST_F(CredentialStoreTest, InvalidTextLeavesTheHeldCredentialsAlone) {
    card("kept", "pw");
    testing::internal::CaptureStdout();
    card("not json");
    card(R"({"u":1,"p":"x"})");
    card(R"({"u":"other"})");
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "[E] Failed to parse credential data\n[E] Invalid u data format\n[E] Invalid p data position\n");
    connectProvider();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user(), "kept");
}

TEST_F(CredentialStoreTest, AnEmptyUserNameIsNeverSent) {
    card("", "pw");
    EXPECT_FALSE(CredentialStore::holdsCredentials());
    connectProvider();
    card("", "pw");
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(CredentialStoreTest, FieldsKeepAtMost1023BytesAndEndAtAnEscapedNul) {
    struct Case {
        std::string user;
        std::string password;
        std::string sentUser;
        std::string sentPassword;
    };
    const std::string u1023(1023, 'u');
    const std::string p1023(1023, 'p');
    const Case cases[] = {
        {u1023, "x", u1023, "x"},
        {u1023 + "v", p1023 + "q", u1023, p1023},
        {std::string(3000, 'u'), std::string(3000, 'p'), u1023, p1023},
        {R"(ab\u0000cd)", "p", "ab", "p"},
        {R"(\u00e9\"\\)", "", "\xC3\xA9\"\\", ""},  // escapes resolved, UTF-8 kept; an empty password counts
    };
    connectProvider();
    for (const Case& test : cases) {
        card(test.user, test.password);
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u) << test.sentUser.size();
        EXPECT_EQ(sent[0].bytes, 2064u);
        EXPECT_EQ(sent[0].user(), test.sentUser);
        EXPECT_EQ(sent[0].password(), test.sentPassword);
    }
}

TEST_F(CredentialStoreTest, TwoProvidersShareOneSendAndTheCountFollowsTheirConnections) {
    connectProvider();
    connectProvider();
    EXPECT_EQ(CredentialStore::providerConnections(), 2);
    card("both", "pw");
    EXPECT_EQ(takeSent().size(), 1u) << "one send; the pipe writes it to every connection";
    disconnectProvider();
    EXPECT_EQ(CredentialStore::providerConnections(), 1);
    card("one", "pw");
    EXPECT_EQ(takeSent().size(), 1u);
    disconnectProvider();
    EXPECT_EQ(CredentialStore::providerConnections(), 0);
    card("none", "pw");
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(CredentialStore::holdsCredentials());
}

// Connected, card, connected: the first provider cannot use the card (it is away from the
// console), so the card waits for the second, which is at the console, instead of going nowhere.
TEST_F(CredentialStoreTest, ACardWaitsForAProviderAtTheConsole) {
    connectProvider(false);
    testing::internal::CaptureStdout();
    card("alice", "s3cret");
    connectProvider(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing was sent";
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "the card went to providers that cannot use it";

    connectProvider(true);
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user(), "alice");
    EXPECT_EQ(sent[0].password(), "s3cret");
    EXPECT_FALSE(CredentialStore::holdsCredentials()) << "sent once, then forgotten";

    card("bob", "pw");
    EXPECT_EQ(takeSent().size(), 1u) << "with one at the console, at once";
    disconnectProvider();
    card("carol", "pw");
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "only providers away from the console are left";
    EXPECT_EQ(CredentialStore::providerConnections(), 2) << "they still count as connected";
}

// The watcher must not stop after its first clearing round: every card that goes stale without a
// provider is wiped, and each time "Credentials expired" is logged.
TEST_F(CredentialStoreTest, TheWatcherWipesEveryExpiredCard) {
    for (int round = 1; round <= 3; ++round) {
        testing::internal::CaptureStdout();
        card("stale", "pw");
        moveClock(10 * kSecond);
        const bool wiped = waitFor([] { return !CredentialStore::holdsCredentials(); }, 2s);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(wiped) << "round " << round;
        EXPECT_EQ(countOf(log, "[I] Credentials expired\n"), 1u) << "round " << round << "\n" << log;
    }
    connectProvider();
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(CredentialStoreTest, TheWatcherWipesWithinTenAndAHalfSecondsOfRealTime) {
    testing::internal::CaptureStdout();
    card("real", "pw");
    const auto stored = std::chrono::steady_clock::now();
    const bool wiped = waitFor([] { return !CredentialStore::holdsCredentials(); }, 12s);
    const auto age = std::chrono::steady_clock::now() - stored;
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wiped);
    EXPECT_GE(age, 9900ms);
    EXPECT_LE(age, 10900ms) << "a round every 500 ms, with slack for a loaded machine";
    EXPECT_EQ(log, "[I] Credentials expired\n");
}

TEST_F(CredentialStoreTest, AClockSetBackTenSecondsBehindTheCardExpiresItAtTheWatchersRound) {
    const FrozenClock frozen;
    card("ahead", "pw");
    moveClock(-(10 * kSecond - 1));
    testing::internal::CaptureStdout();
    CredentialStore::clearIfExpired();
    EXPECT_TRUE(CredentialStore::holdsCredentials()) << "still within ten seconds";
    moveClock(-1);
    CredentialStore::clearIfExpired();
    EXPECT_FALSE(CredentialStore::holdsCredentials());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[I] Credentials expired\n");
}

// A tap, a provider connecting and a watcher round, all at once: whichever comes first, the card
// reaches the provider exactly once, whole, and the expired card before it never does.
TEST_F(CredentialStoreTest, ATapRacingAConnectionAndTheWatcherIsSentExactlyOnce) {
    constexpr int kRounds = 1000;
    const FrozenClock frozen;
    std::vector<std::string> faults;
    testing::internal::CaptureStdout();
    for (int round = 0; round < kRounds && faults.size() < 10; ++round) {
        card("stale", "old");
        moveClock(10 * kSecond);  // the held card is now expired, and waits for a wipe
        const std::string user = "user" + std::to_string(round);
        const std::string password = "pw" + std::to_string(round);

        std::atomic<int> ready{0};
        const auto together = [&ready] {
            ++ready;
            while (ready.load() < 3) {
                std::this_thread::yield();
            }
        };
        std::thread tap([&] {
            together();
            card(user, password);
        });
        std::thread connect([&] {
            together();
            connectProvider();
        });
        std::thread watcher([&] {
            together();
            CredentialStore::clearIfExpired();
        });
        tap.join();
        connect.join();
        watcher.join();

        const auto sent = takeSent();
        std::size_t matching = 0;
        for (const Sent& record : sent) {
            if (record.user().empty()) {
                faults.push_back("round " + std::to_string(round) + ": an empty record was sent");
            } else if (record.user() == user && record.password() == password && record.bytes == 2064u) {
                ++matching;
            } else {
                faults.push_back("round " + std::to_string(round) + ": sent " + record.user());
            }
        }
        if (matching != 1) {
            faults.push_back("round " + std::to_string(round) + ": the card was sent " + std::to_string(matching) +
                             " times");
        }
        if (CredentialStore::holdsCredentials()) {
            faults.push_back("round " + std::to_string(round) + ": still held after the send");
        }
        disconnectProvider();
        CredentialStore::reset();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    EXPECT_EQ(countOf(log, "[I] Send credentials to provider\n"), static_cast<std::size_t>(kRounds));
}

}  // namespace

// The events of the store: an accepted card only at the level that asks for it, with its reader
// and user name and never its password; a card that does not parse, or expires untaken, refused
// with its reader and the reason.
TEST_F(CredentialStoreTest, EventsNameTheReaderAndTheReasonAndNeverThePassword) {
    struct Seen {
        EventLog::Event event;
        EventLog::Level level;
        std::vector<std::string> strings;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    EventLog::setSinkForTests([&](EventLog::Event event, EventLog::Level level, const std::vector<std::string>& strings) {
        std::lock_guard guard(lock);
        seen.push_back({event, level, strings});
    });
    const auto take = [&] {
        std::lock_guard guard(lock);
        return std::exchange(seen, {});
    };
    testing::internal::CaptureStdout();

    EventLog::reportAcceptedCards(false);
    CredentialStore::setCredentialData(DataBuffer(std::string(R"({"u":"CORP/ann","p":"pw-one"})")), "COM4");
    EXPECT_TRUE(take().empty());

    EventLog::reportAcceptedCards(true);
    CredentialStore::setCredentialData(DataBuffer(std::string(R"({"u":"CORP/bea","p":"pw-two"})")), "COM4");
    CredentialStore::setCredentialData(DataBuffer(std::string("not json")), "display application pipe");
    moveClock(10 * kSecond);
    EXPECT_TRUE(waitFor([] { return !CredentialStore::holdsCredentials(); }, 2s));
    EventLog::reportAcceptedCards(false);
    EventLog::setSinkForTests({});
    testing::internal::GetCapturedStdout();

    const auto events = take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, EventLog::Event::cardAccepted);
    EXPECT_EQ(events[0].level, EventLog::Level::information);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"COM4", "CORP/bea"}));
    EXPECT_EQ(events[1].event, EventLog::Event::cardRefused);
    EXPECT_EQ(events[1].level, EventLog::Level::warning);
    EXPECT_EQ(events[1].strings, (std::vector<std::string>{"display application pipe", EventLog::kUndecodable}));
    // The card that expired is the one COM4 gave, not the text that failed since.
    EXPECT_EQ(events[2].event, EventLog::Event::cardRefused);
    EXPECT_EQ(events[2].strings, (std::vector<std::string>{"COM4", EventLog::kExpired}));
    for (const auto& event : events) {
        for (const auto& text : event.strings) {
            EXPECT_EQ(text.find("pw-"), std::string::npos);
        }
    }
}
