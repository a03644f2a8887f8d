#include "bench/UsbTaps.h"

#include <windows.h>

#include <random>

#include "bench/Ticks.h"

namespace {

// pcscd looks for a card on the virtual reader about this often. The tapper returns right after
// the daemon saw the last tag go, that is right after one of its looks: without a pause of random
// length every tag would arrive at the same point of the period.
constexpr int kDaemonPollMs = 400;

double linuxMs(std::int64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e6;
}

bool tapUsbCard(UsbTapper& tapper, LogonScreen& screen, const TapCard& card, unsigned long timeoutMs, UsbTap& usb,
                std::string& problem) {
    usb = UsbTap{};
    double offsetMs = 0;
    if (!tapper.compareClocks(offsetMs, usb.clockUncertaintyMs, problem)) {
        return false;
    }
    WaitForSingleObject(screen.events().changed(), 0);
    std::int64_t arrivedNs = 0;
    if (!tapper.put(card.text, arrivedNs, problem)) {
        return false;
    }
    usb.tap.written = Ticks::fromMilliseconds(linuxMs(arrivedNs) - offsetMs);
    if (!waitForLogon(screen, card, timeoutMs, usb.tap, problem)) {
        return false;
    }
    std::int64_t seenNs = 0;
    if (!tapper.take(usb.serviceSaw, seenNs, problem)) {
        return false;
    }
    if (usb.serviceSaw) {
        // Both stamps are the Linux side's: their difference owes nothing to the clock comparison.
        usb.pollMs = linuxMs(seenNs - arrivedNs);
        usb.serviceSawAt = Ticks::fromMilliseconds(linuxMs(seenNs) - offsetMs);
    }
    return true;
}

}  // namespace

bool tapUsbCards(UsbTapper& tapper, LogonScreen& screen, std::span<const TapCard> cards, unsigned long timeoutMs,
                 unsigned long firstTimeoutMs, std::vector<UsbTap>& taps, std::string& problem) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, kDaemonPollMs - 1);
    for (const TapCard& card : cards) {
        Sleep(static_cast<DWORD>(pause(random)));
        UsbTap usb;
        if (!tapUsbCard(tapper, screen, card, taps.empty() ? firstTimeoutMs : timeoutMs, usb, problem)) {
            return false;
        }
        taps.push_back(usb);
    }
    return true;
}
