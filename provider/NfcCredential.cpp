#include "provider/NfcCredential.h"

#include <cstring>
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
#include "shared/MessageCardRefused.h"
#include "shared/MessageReaderState.h"
#include "shared/SystemClock.h"

namespace {

constexpr std::uint16_t kCredentialsId = messageId("MessageCredentials");
constexpr std::uint16_t kConnectedId = messageId("MessagePipeConnected");
constexpr std::uint16_t kDisconnectedId = messageId("MessagePipeDisconnected");
// Never sent on the pipe: the tile posts it to its own worker when LogonUI's thread changed the
// notice, so that only the worker talks to LogonUI's sink.
constexpr std::uint16_t kRefreshId = messageId("TileRefresh");
static_assert(kRefreshId != kCredentialsId && kRefreshId != kConnectedId && kRefreshId != kDisconnectedId &&
              kRefreshId != kMessageReaderStateId && kRefreshId != kMessageCardRefusedId);

// For the log: why the service refused a card.
const char* refusalName(std::uint16_t reason) {
    switch (static_cast<CardRefusal>(reason)) {
    case CardRefusal::otherSite:
        return "another site's card or a damaged one";
    case CardRefusal::legacyOff:
        return "legacy cards are turned off";
    case CardRefusal::unreadable:
        return "not readable";
    case CardRefusal::noCardKey:
        return "no card key is set";
    }
    return "a reason this version does not know";
}

// A message of at least `Message`'s size, copied out of the received bytes (any alignment). A
// newer service may append fields; a shorter message is no such message.
template <typename Message>
bool readMessage(const PipeMessage* received, Message& message, const char* name, ErrorBudget& budget) {
    if (received->size < sizeof(Message)) {
        if (budget.take()) {
            Log::error("Ignored a %s message of %u bytes", name, static_cast<unsigned>(received->size));
        }
        return false;
    }
    std::memcpy(&message, received, sizeof(Message));
    return true;
}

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
            {
                // A card that arrives is the answer to whatever the line said about the last one.
                std::lock_guard guard(stateLock_);
                notice_.clear();
            }
            refreshInfo();
            notifyChanged();
        } else if (id == kConnectedId || id == kDisconnectedId) {
            {
                std::lock_guard guard(stateLock_);
                connected_ = id == kConnectedId;
            }
            refreshInfo();
            notifyChanged();
        } else if (id == kMessageReaderStateId) {
            MessageReaderState state;
            if (!readMessage(message, state, "reader state", malformedLines_)) {
                return;
            }
            // The machine's readers, not a card: kept in every session, shown where cards are taken.
            bool changed = false;
            {
                std::lock_guard guard(stateLock_);
                changed = notice_.setReadersOpen(state.readersOpen != 0);
            }
            if (changed) {
                Log::info(state.readersOpen != 0 ? "A card reader is open" : "No card reader is open");
                refreshInfo();
            }
        } else if (id == kMessageCardRefusedId) {
            MessageCardRefused refused;
            if (!readMessage(message, refused, "card refused", malformedLines_)) {
                return;
            }
            if (!takesCards()) {
                Log::debug("A refused card is not shown here: this tile takes no cards");
                return;
            }
            const bool logged = refusalLines_.take();
            if (logged) {
                Log::info("The service refused a card: %s", refusalName(refused.reason));
            }
            bool shown = false;
            {
                std::lock_guard guard(stateLock_);
                shown = notice_.cardRefused(refused.reason, refused.timestamp, SystemClock::now());
            }
            if (!shown) {
                if (logged) {
                    Log::info("The refusal is older than %d seconds: not shown",
                              static_cast<int>(TileNotice::kShownFor / SystemClock::kTicksPerSecond));
                }
                return;
            }
            refreshInfo();
        } else if (id == kRefreshId) {
            refreshInfo();
        }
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
            const std::int64_t wallClock = SystemClock::now();
            credentials_.expire(wallClock);
            if (expireNotice(wallClock)) {
                refreshInfo();
            }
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
    if (!connected || !takesCards) {
        fields[kInfoField].value = localize(kNotAvailableText);
        return;
    }
    std::lock_guard guard(stateLock_);
    fields[kInfoField].value = notice_.text();
}

bool NfcCredential::takesCards() const {
    const CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario = usageScenario();
    return (scenario == CPUS_LOGON || scenario == CPUS_UNLOCK_WORKSTATION) &&
           sessionRefusal(currentSessionFacts()) == nullptr;
}

bool NfcCredential::expireNotice(std::int64_t now) {
    std::lock_guard guard(stateLock_);
    return notice_.expire(now);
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

void NfcCredential::logonFailed(const std::string& account, std::uint32_t status) {
    {
        std::lock_guard guard(stateLock_);
        notice_.logonFailed(account, status, SystemClock::now());
    }
    const PipeMessage refresh{kRefreshId, sizeof(PipeMessage)};
    relay_.post(&refresh);
}
