#include "service/CredentialStore.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "service/cards/PayloadCodec.h"
#include "shared/CommunicationChannel.h"
#include "shared/DetachedThread.h"
#include "shared/EventLog.h"
#include "shared/Log.h"
#include "shared/MessageCredentials.h"
#include "shared/SecureWipe.h"
#include "shared/SystemClock.h"
#include "shared/WipingAllocator.h"

namespace CredentialStore {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(500);
constexpr std::size_t kMaxFieldBytes = sizeof(MessageCredentials::user) - 1;  // the NUL always fits
constexpr std::uint16_t kPipeConnected = messageId("MessagePipeConnected");
constexpr std::uint16_t kPipeDisconnected = messageId("MessagePipeDisconnected");

struct State {
    // Guards the record and the provider count. Held from each check to the send or wipe it
    // decides: a check made under one hold and acted on under another lets a second thread send
    // the same card (or, after the first wiped it, an empty record) or wipe a newer card.
    std::mutex lock;
    MessageCredentials record{};
    std::int32_t connections = 0;
    // Wakes the watcher when a card is stored; with none held it sleeps until then.
    std::condition_variable cardStored;
    std::string reader = "a card reader";  // the held card's, for the event of its expiry

    std::mutex startLock;
    bool handlerAdded = false;
    bool watcherRunning = false;

    State() {
        record.id = messageId("MessageCredentials");
        record.size = sizeof(MessageCredentials);
    }
};

// Never destroyed: the watcher and the pipe threads use it until the process ends.
State& state() {
    static State* instance = new State;
    return *instance;
}

void copyField(char (&field)[1024], const SecureString& text) {
    std::memcpy(field, text.data(), std::min(text.size(), kMaxFieldBytes));
}

// Ten seconds or more from the time stamp in either direction: a record stamped in the future
// (a clock set back since) must not live on until the clock catches up.
bool isExpired(std::int64_t now, std::int64_t timestamp) {
    // |now - timestamp| in unsigned arithmetic, which cannot overflow.
    const std::uint64_t distance = now >= timestamp
        ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp)
        : static_cast<std::uint64_t>(timestamp) - static_cast<std::uint64_t>(now);
    return distance >= static_cast<std::uint64_t>(kCredentialsExpiry);
}

// The functions below expect state().lock to be held.

bool presentLocked() {
    return state().record.user[0] != '\0';
}

void resetLocked() {
    Log::debug("Reset credentials");
    secureWipe(state().record.user, sizeof(state().record.user));
    secureWipe(state().record.password, sizeof(state().record.password));
}

// One round of the watcher, with the lock held: wipes the record once it reached its age.
void clearIfExpiredLocked() {
    if (presentLocked() && isExpired(SystemClock::now(), state().record.timestamp)) {
        Log::info("Credentials expired");
        EventLog::report(EventLog::Event::cardRefused, {state().reader, EventLog::kExpired});
        resetLocked();
    }
}

void sendLocked() {
    if (!presentLocked()) {
        Log::debug("No credentials available");
        return;
    }
    if (isExpired(SystemClock::now(), state().record.timestamp)) {
        Log::debug("Credentials expired. Not sending anything to provider.");
        resetLocked();
        return;
    }
    if (state().connections == 0) {
        Log::debug("Provider is not connected. Caching credentials until it connects.");
        return;
    }
    // The channel gives the card only to providers at the console, which can use it; while none
    // of those is connected it is kept for the next one, like a card with no provider at all.
    if (CommunicationChannel::send(reinterpret_cast<const PipeMessage*>(&state().record)) == 0) {
        Log::debug("No provider at the console. Caching credentials until one connects.");
        return;
    }
    Log::info("Send credentials to provider");
    resetLocked();
}

}  // namespace

bool start() {
    std::lock_guard guard(state().startLock);
    if (state().watcherRunning) {
        return true;
    }
    if (!state().handlerAdded) {
        CommunicationChannel::addHandler(&onPipeMessage);
        state().handlerAdded = true;
    }
    reset();
    if (!DetachedThread::start("the credentials expiry watcher", &watchExpiry)) {
        return false;
    }
    state().watcherRunning = true;
    return true;
}

bool setCredentialData(const DataBuffer& data, const char* reader) {
    const SecureString text(reinterpret_cast<const char*>(data.data), data.size);
    SecureString user;
    SecureString password;
    if (!PayloadCodec::parseCredentialJson(text.view(), user, password)) {
        EventLog::report(EventLog::Event::cardRefused, {reader, EventLog::kUndecodable});
        return false;
    }
    EventLog::report(EventLog::Event::cardAccepted, {reader, std::string(user.view())});
    std::lock_guard guard(state().lock);
    resetLocked();
    state().reader = reader;
    copyField(state().record.user, user);
    copyField(state().record.password, password);
    state().record.timestamp = SystemClock::now();
    sendLocked();
    state().cardStored.notify_one();
    return true;
}

void reset() {
    std::lock_guard guard(state().lock);
    resetLocked();
}

void sendToProvider() {
    std::lock_guard guard(state().lock);
    sendLocked();
}

void clearIfExpired() {
    std::lock_guard guard(state().lock);
    clearIfExpiredLocked();
}

void onPipeMessage(const PipeMessage* message) {
    const std::uint16_t id = message->id;
    std::lock_guard guard(state().lock);
    if (id == kPipeConnected) {
        ++state().connections;
        sendLocked();
    } else if (id == kPipeDisconnected) {
        --state().connections;
    }
}

void watchExpiry() {
    std::unique_lock lock(state().lock);
    for (;;) {
        // Idle, the watcher sleeps until a card arrives; while one is held it looks every round.
        state().cardStored.wait(lock, [] { return presentLocked(); });
        state().cardStored.wait_for(lock, kWatchPeriod);
        clearIfExpiredLocked();
    }
}

std::int32_t providerConnections() {
    std::lock_guard guard(state().lock);
    return state().connections;
}

bool holdsCredentials() {
    std::lock_guard guard(state().lock);
    return presentLocked();
}

}  // namespace CredentialStore
