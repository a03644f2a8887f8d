#pragma once

#include <cstdint>

// What decides whether a tile may take cards: every LogonUI loads the provider, also the one of a
// Remote Desktop session waiting at its logon screen, and a card tapped at the display must log on
// only at the display's own screen.
struct SessionFacts {
    bool known = false;               // false when the process's session could not be found out
    std::uint32_t processSession = 0;  // the session of the provider's process
    std::uint32_t consoleSession = 0;  // the session attached to the physical console, if any
    bool remote = false;               // the process's session is a remote one
};

// Null when cards are accepted: the process runs in the physical console's session and that
// session is not remote. Otherwise why not, for the log.
const char* sessionRefusal(const SessionFacts& facts);
