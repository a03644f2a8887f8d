#include "service/CredentialStore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "service/PayloadCodec.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"
#include "shared/MessageCredentials.h"
#include "shared/SecureWipe.h"
#include "shared/SystemClock.h"

namespace CredentialStore {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(500);
constexpr std::size_t kMaxFieldBytes = sizeof(MessageCredentials::user) - 1;  // the NUL always fits
constexpr std::uint16_t kPipeConnected = messageId("MessagePipeConnected");
constexpr std::uint16_t kPipeDisconnected = messageId("MessagePipeDisconnected");

struct State {
    std::mutex recordLock;
    MessageCredentials record{};
    std::mutex connectionsLock;
    std::int32_t connections = 0;
    std::once_flag started;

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

// A text holding a secret; its characters are wiped when it goes out of scope, on every path.
struct SecretText {
    std::string value;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { secureWipe(value.data(), value.size()); }
};

void copyField(char (&field)[1024], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), kMaxFieldBytes));
}

bool isExpired(std::int64_t now, std::int64_t timestamp) {
    return now - timestamp >= kCredentialsExpiry;
}

// One round of the watcher: wipes held credentials that have reached their expiry age.
void clearIfExpired() {
    bool present = false;
    bool expired = false;
    {
        std::lock_guard guard(state().recordLock);
        present = state().record.user[0] != '\0';
        expired = isExpired(SystemClock::now(), state().record.timestamp);
    }
    if (present && expired) {
        Log::info("Credentials expired");
        reset();
    }
}

}  // namespace

void start() {
    std::call_once(state().started, [] {
        CommunicationChannel::addHandler(&onPipeMessage);
        reset();
        std::thread(&watchExpiry).detach();
    });
}

void setCredentialData(const DataBuffer& data) {
    SecretText text;
    text.value.assign(reinterpret_cast<const char*>(data.data), data.size);
    SecretText user;
    SecretText password;
    if (!PayloadCodec::parseCredentialJson(text.value, user.value, password.value)) {
        return;
    }
    reset();
    {
        std::lock_guard guard(state().recordLock);
        copyField(state().record.user, user.value);
        copyField(state().record.password, password.value);
        state().record.timestamp = SystemClock::now();
    }
    sendToProvider();
}

void reset() {
    Log::debug("Reset credentials");
    std::lock_guard guard(state().recordLock);
    std::memset(state().record.user, 0, sizeof(state().record.user));
    std::memset(state().record.password, 0, sizeof(state().record.password));
}

void sendToProvider() {
    bool present = false;
    bool expired = false;
    {
        std::lock_guard guard(state().recordLock);
        present = state().record.user[0] != '\0';
        expired = isExpired(SystemClock::now(), state().record.timestamp);
    }
    if (!present) {
        Log::debug("No credentials available");
        return;
    }
    if (expired) {
        Log::debug("Credentials expired. Not sending anything to provider.");
        reset();
        return;
    }
    if (providerConnections() == 0) {
        Log::debug("Provider is not connected. Caching credentials until it connects.");
        return;
    }
    Log::info("Send credentials to provider");
    {
        // Sent with the lock held so the record cannot change while it is written out.
        std::lock_guard guard(state().recordLock);
        CommunicationChannel::send(reinterpret_cast<const PipeMessage*>(&state().record));
    }
    reset();
}

void onPipeMessage(const PipeMessage* message) {
    const std::uint16_t id = message->id;
    if (id == kPipeConnected) {
        {
            std::lock_guard guard(state().connectionsLock);
            ++state().connections;
        }
        sendToProvider();
    } else if (id == kPipeDisconnected) {
        std::lock_guard guard(state().connectionsLock);
        --state().connections;
    }
}

void watchExpiry() {
    for (;;) {
        const auto roundStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(roundStart + kWatchPeriod);
        clearIfExpired();
    }
}

std::int32_t providerConnections() {
    std::lock_guard guard(state().connectionsLock);
    return state().connections;
}

bool holdsCredentials() {
    std::lock_guard guard(state().recordLock);
    return state().record.user[0] != '\0';
}

}  // namespace CredentialStore
