/*
 * Times taps on the control pipe. tapCard stamps the counter, writes the card's frame and calls
 * waitForLogon. That function wakes at each CredentialsChanged the sink signals and enumerates the
 * tiles until one serializes this card's user. The latency runs from the write stamp to the sink's
 * stamp of that event. tapCards does this for each card in turn, with a random pause after each.
 */
#include "bench/Taps.h"

#include <random>

#include "bench/Ticks.h"

namespace {

constexpr int kPauseMinMs = 15;
constexpr int kPauseMaxMs = 45;
constexpr std::uint32_t kInteractiveLogon = 2;

// Widens byte by byte, which is correct only for ASCII names such as the bench's.
std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

bool waitForLogon(LogonScreen& screen, const TapCard& card, unsigned long timeoutMs, Tap& tap, std::string& problem) {
    const HANDLE changed = screen.events().changed();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Running out of time, or the wait returning anything but a signal, ends with true and
        // `tap.arrived` still false; only a failed enumeration returns false.
        if (now >= deadline || WaitForSingleObject(changed, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
            return true;
        }
        LogonScreen::Logon logon;
        if (!screen.enumerate(logon, problem)) {
            return false;
        }
        if (logon.serialized && logon.userName == wide(card.userName)) {
            tap.arrived = true;
            // The sink takes this stamp on the provider's thread at the call itself, not when this
            // thread woke.
            tap.changed = screen.events().lastStamp();
            tap.latencyMs = Ticks::toMilliseconds(tap.changed - tap.written);
            tap.verified = logon.messageType == kInteractiveLogon && logon.domain == wide(card.domain) &&
                           logon.passwordLength == kTapPasswordLength;
            tap.serializationResult = logon.result;
            return true;
        }
    }
}

bool tapCard(ControlPipeHost& host, LogonScreen& screen, const TapCard& card, unsigned long timeoutMs, Tap& tap,
             std::string& problem) {
    tap = Tap{};
    // Clears any signal left on the auto-reset event by earlier events, so the wait wakes only for
    // events after the write.
    WaitForSingleObject(screen.events().changed(), 0);
    tap.written = Ticks::now();
    if (!host.write(card.frame)) {
        problem = "the control pipe did not take a card (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return waitForLogon(screen, card, timeoutMs, tap, problem);
}

bool tapCards(ControlPipeHost& host, LogonScreen& screen, std::span<const TapCard> cards, unsigned long timeoutMs,
              std::vector<Tap>& taps, std::string& problem) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(kPauseMinMs, kPauseMaxMs);
    for (const TapCard& card : cards) {
        Tap tap;
        if (!tapCard(host, screen, card, timeoutMs, tap, problem)) {
            return false;
        }
        taps.push_back(tap);
        // The pause follows every tap, including the last.
        Sleep(static_cast<DWORD>(pause(random)));
    }
    return true;
}
