#pragma once

#include <span>
#include <string>
#include <vector>

#include "bench/LogonScreen.h"
#include "bench/ServicePipeListener.h"
#include "bench/TapCards.h"
#include "bench/Taps.h"
#include "bench/UsbTapper.h"

// What became of one tag put on the virtual USB reader. `tap.written` is the tag's arrival on the
// reader, carried over to this process's clock; the latency counts from there.
struct UsbTap {
    Tap tap;
    bool serviceSaw = false;        // the service's wait for reader changes returned with the tag
    double pollMs = 0;              // arrival to that return: the PC/SC daemon's look at the reader
    std::int64_t serviceSawAt = 0;  // that return, on this process's clock
    double clockUncertaintyMs = 0;  // of the arrival's and the return's place on this clock
};

// Puts each card's text on a tag on the reader, waits for its logon as a control-pipe tap does,
// then takes the tag off. Before each tag a random pause of up to the daemon's polling period,
// so arrivals fall evenly between its looks at the reader. False (with why) when the tapper or
// the provider fails.
bool tapUsbCards(UsbTapper& tapper, LogonScreen& screen, std::span<const TapCard> cards, unsigned long timeoutMs,
                 unsigned long firstTimeoutMs, std::vector<UsbTap>& taps, std::string& problem);
