#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/ControlPipeHost.h"
#include "bench/LogonScreen.h"
#include "bench/TapCards.h"

// What became of one tap.
struct Tap {
    bool arrived = false;      // CredentialsChanged came and the tile logged this card's user on
    bool verified = false;     // the logon buffer was the logon scenario's, with the right lengths
    double latencyMs = 0;
    std::int64_t written = 0;  // the performance counter right before the write
    std::int64_t changed = 0;  // and at the CredentialsChanged that brought this card
    HRESULT serializationResult = S_OK;
};

// Waits, enumerating the tiles at every CredentialsChanged, until the tile logs `card`'s user on
// (then sets `tap`'s arrival, stamp and checks; its latency counts from `tap.written`) or
// `timeoutMs` pass. Events of other causes (the link to the service coming up) wake the wait too;
// their logon, if any, names someone else. False (with why) when the provider fails.
bool waitForLogon(LogonScreen& screen, const TapCard& card, unsigned long timeoutMs, Tap& tap, std::string& problem);

// Reports `card` on the control pipe and waits, enumerating the tiles at every CredentialsChanged,
// as waitForLogon does. False (with why) when the pipe or the provider fails.
bool tapCard(ControlPipeHost& host, LogonScreen& screen, const TapCard& card, unsigned long timeoutMs, Tap& tap,
             std::string& problem);

// Taps every card in turn, each after the previous one's logon and a short random pause, so taps
// do not fall into step with any periodic wait on their way.
bool tapCards(ControlPipeHost& host, LogonScreen& screen, std::span<const TapCard> cards, unsigned long timeoutMs,
              std::vector<Tap>& taps, std::string& problem);
