#include "provider/NfcCredential.h"

#include <exception>
#include <thread>

#include "provider/CredentialStrings.h"
#include "provider/LocalizedText.h"
#include "provider/ResourceStore.h"
#include "provider/ServiceLink.h"
#include "shared/CommunicationChannel.h"
#include "shared/Log.h"
#include "shared/SystemClock.h"

namespace {

constexpr std::uint16_t kCredentialsId = messageId("MessageCredentials");
constexpr std::uint16_t kConnectedId = messageId("MessagePipeConnected");
constexpr std::uint16_t kDisconnectedId = messageId("MessagePipeDisconnected");

}  // namespace

NfcCredential::NfcCredential(CredentialProvider* provider) : CredentialInterface(provider) {}

void NfcCredential::start() {
    CommunicationChannel::addHandler([this](const PipeMessage* message) { onMessage(message); });
    {
        // Read under the state lock, after registering: a change dispatched meanwhile waits for
        // this lock and is applied after it, so the flag never ends up stale.
        std::lock_guard guard(stateLock_);
        connected_ = ServiceLink::isConnected();
    }
    std::thread([this] { expiryLoop(); }).detach();
}

void NfcCredential::onMessage(const PipeMessage* message) {
    // Runs on the pipe thread: nothing may escape into the channel.
    try {
        const std::uint16_t id = message->id;
        if (id == kCredentialsId) {
            if (!credentials_.store(message)) {
                return;
            }
        } else if (id == kConnectedId || id == kDisconnectedId) {
            std::lock_guard guard(stateLock_);
            connected_ = id == kConnectedId;
        } else {
            return;
        }
        notifyChanged();
    } catch (const std::exception& error) {
        Log::error("Failed to handle a service message: %s", error.what());
    }
}

void NfcCredential::expiryLoop() {
    for (;;) {
        std::this_thread::sleep_for(kExpiryPollInterval);
        try {
            credentials_.expire(SystemClock::now());
        } catch (const std::exception& error) {
            Log::error("Failed to expire credentials: %s", error.what());
        }
    }
}

bool NfcCredential::getCredentials(CredentialStrings& strings) {
    credentials_.read([&](const UserNameParts& user, std::string_view password) {
        assignUtf8(strings.domain, user.domain);
        assignUtf8(strings.userName, user.userName);
        assignUtf8(strings.password, password);
    });
    return !strings.userName.empty();
}

void NfcCredential::updateStrings(FieldTable& fields) {
    bool connected = false;
    {
        std::lock_guard guard(stateLock_);
        connected = connected_;
    }
    fields[kTitleField].value = localize(kTitleText);
    fields[kInfoField].value = localize(connected ? kTapCardText : kNotAvailableText);
}

bool NfcCredential::loadLogo(std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> bytes = readResource("Resources/NfcLogo.png");
    if (bytes.empty()) {
        Log::error("Missing NFC logo");
        return false;
    }
    png = std::move(bytes);
    return true;
}

void NfcCredential::dropCredentials() {
    credentials_.clear();
}
