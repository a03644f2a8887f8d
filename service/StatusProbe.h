#pragma once

#include "service/StatusFacts.h"

// Looks at this machine for -status: the service's entry and state, the provider's registry
// entries, the service pipe, the card readers and the log folder. Read-only, except that an
// elevated run opens the service pipe once to learn which process serves it. Never touches a
// card or a password.
StatusFacts gatherStatusFacts();
