#pragma once

#include <cstddef>

#include "shared/MessageCardRefused.h"

// What the service tells the providers besides credentials, so that the tile can say why a tap
// did nothing: whether any card reader is open, and why a card was refused. Both go through the
// channel, so only to providers at the console, as a card does; neither is kept for a provider
// that connects later. Neither carries a card, a user name or a key.
namespace ProviderNotices {

// Sends MessageReaderState. Gives how many providers took it.
std::size_t sendReaderState(bool anyOpen);

// Sends MessageCardRefused with `reason`, time-stamped now. Gives how many providers took it.
std::size_t sendCardRefused(CardRefusal reason);

}  // namespace ProviderNotices
