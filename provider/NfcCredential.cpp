#include "provider/NfcCredential.h"

#include <exception>
#include <optional>

#include "provider/CredentialStrings.h"
#include "provider/LocalizedText.h"
#include "provider/ResourceStore.h"
#include "provider/ServiceLink.h"
#include "provider/SessionFacts.h"
#include "shared/CommunicationChannel.h"
#include "shared/DetachedThread.h"
#include "shared/Log.h"
#include "shared/SystemClock.h"

namespace {

constexpr std::uint16_t kCredentialsId = messageId("MessageCredentials");
constexpr std::uint16_t kConnectedId = messageId("MessagePipeConnected");
constexpr std::uint16_t kDisconnectedId = messageId("MessagePipeDisconnected");

}  // namespace

NfcCredential::NfcCredential(CredentialProvider* provider) : CredentialInterface(provider) {}

HRESULT NfcCredential::start() {
    if (const char* refusal = sessionRefusal(currentSessionFacts()); refusal != nullptr) {
        Log::error("This tile takes no cards: %s", refusal);
    }
    // The worker first: a handler without one would queue every later card for good.
    if (!DetachedThread::start("the tile's worker", [this] { workerLoop(); })) {
        return E_OUTOFMEMORY;
    }
    CommunicationChannel::addHandler([this](const PipeMessage* message) { relay_.post(message); });
    {
        // Read after registering: the link's own handler runs before the relay is posted to, so
        // a change relayed meanwhile is applied after this read or reflected in it; the flag
        // never ends up stale.
        std::lock_guard guard(stateLock_);
        connected_ = ServiceLink::isConnected();
    }
    return S_OK;
}

void NfcCredential::onMessage(const PipeMessage* message) {
    // Runs on the pipe thread: nothing may escape into the channel.
    try {
        const std::uint16_t id = message->id;
        if (id == kCredentialsId) {
            // Asked for every card, not once: the console may have left this session since the
            // tile was made, or been between sessions when it was.
            if (const char* refusal = sessionRefusal(currentSessionFacts()); refusal != nullptr) {
                Log::error("This tile takes no cards: %s", refusal);
                return;
            }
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

void NfcCredential::workerLoop() {
    auto nextPoll = std::chrono::steady_clock::now() + kExpiryPollInterval;
    for (;;) {
        try {
            for (const SecureBytes& message : relay_.take(nextPoll)) {
                onMessage(reinterpret_cast<const PipeMessage*>(message.data()));
            }
        } catch (const std::exception& error) {
            Log::error("Failed to take service messages: %s", error.what());
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPoll) {
            continue;
        }
        nextPoll = now + kExpiryPollInterval;
        try {
            credentials_.expire(SystemClock::now());
        } catch (const std::exception& error) {
            Log::error("Failed to expire credentials: %s", error.what());
        }
    }
}

bool NfcCredential::getCredentials(CredentialStrings& strings) {
    credentials_.read(
        [&](const UserNameParts& user, std::string_view password) {
            assignUtf8(strings.domain, user.domain);
            assignUtf8(strings.userName, user.userName);
            assignUtf8(strings.password, password);
        },
        &strings.card);
    return !strings.userName.empty();
}

void NfcCredential::updateStrings(FieldTable& fields) {
    bool connected = false;
    {
        std::lock_guard guard(stateLock_);
        connected = connected_;
    }
    fields[kTitleField].value = localize(kTitleText);
    const bool takesCards = sessionRefusal(currentSessionFacts()) == nullptr;
    fields[kInfoField].value = localize(connected && takesCards ? kTapCardText : kNotAvailableText);
}

const LogoPixels* NfcCredential::logo() {
    // LogonUI asks for the bitmap on its own thread, again and again, and decoding the image takes
    // milliseconds: it is decoded once for the process. The image is compiled in, so a missing or
    // broken one stays so; an exception (no memory) leaves the decoding to the next call.
    static const std::optional<LogoPixels> pixels = []() -> std::optional<LogoPixels> {
        const std::vector<std::uint8_t> png = readResource("Resources/NfcLogo.png");
        if (png.empty()) {
            Log::error("Missing NFC logo");
            return std::nullopt;
        }
        LogoPixels decoded;
        if (!decodeLogoPixels(png, decoded)) {
            Log::error("Unable to decode NFC logo");
            return std::nullopt;
        }
        return decoded;
    }();
    return pixels ? &*pixels : nullptr;
}

void NfcCredential::dropCredentials() {
    credentials_.clear();
}

void NfcCredential::dropCard(std::uint64_t card) {
    credentials_.clearCard(card);
}
