#pragma once

#include "service/status/StatusFacts.h"

// Looks at this machine for -status: the service's entry and state, the provider's registry
// entries, the service pipe, the card readers and the log folder. Read-only: it never opens the
// service pipe, so it never takes a card, and never touches a password.
StatusFacts gatherStatusFacts();
