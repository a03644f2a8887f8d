/*
 * Builds each notice as a zeroed message carrying its id and size, then hands it to the channel's
 * send, whose count of providers reached is returned.
 */
#include "service/ProviderNotices.h"

#include "shared/CommunicationChannel.h"
#include "shared/MessageReaderState.h"
#include "shared/SystemClock.h"

namespace ProviderNotices {

std::size_t sendReaderState(bool anyOpen) {
    MessageReaderState message{};
    message.id = kMessageReaderStateId;
    message.size = sizeof(message);
    message.readersOpen = anyOpen ? 1 : 0;
    return CommunicationChannel::send(&message);
}

std::size_t sendCardRefused(CardRefusal reason) {
    MessageCardRefused message{};
    message.id = kMessageCardRefusedId;
    message.size = sizeof(message);
    message.reason = static_cast<std::uint16_t>(reason);
    // The tile measures its kShownFor from this stamp, so the notice ends a fixed time after the
    // tap.
    message.timestamp = SystemClock::now();
    return CommunicationChannel::send(&message);
}

}  // namespace ProviderNotices
