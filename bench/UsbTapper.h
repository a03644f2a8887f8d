#pragma once

#include <cstdint>
#include <string>

// The bench's end of bench/usb_taps.py, which puts virtual tags on a virtual PC/SC reader on the
// Linux side and stamps each step with its own clock (CLOCK_MONOTONIC, in nanoseconds). One
// loopback connection, one line per request and per answer. Card texts are sent, never printed.
class UsbTapper {
public:
    UsbTapper() = default;
    UsbTapper(const UsbTapper&) = delete;
    UsbTapper& operator=(const UsbTapper&) = delete;
    ~UsbTapper();

    bool connect(unsigned short port, std::string& problem);

    // The Linux clock against this process's performance counter, from the exchange with the
    // shortest round trip of a few: a Linux time in milliseconds minus `offsetMs` is a
    // Ticks::toMilliseconds time here, within `uncertaintyMs` either way.
    bool compareClocks(double& offsetMs, double& uncertaintyMs, std::string& problem);

    // Puts a tag holding `cardText` on the reader; `arrivedNs` is when it arrived (Linux clock).
    bool put(const std::string& cardText, std::int64_t& arrivedNs, std::string& problem);

    // Takes the tag off and returns once the service has seen it go; `seen` tells whether the
    // service's wait returned with the tag present, `seenNs` when (Linux clock).
    bool take(bool& seen, std::int64_t& seenNs, std::string& problem);

private:
    // Sends `request` (wiped afterwards: it may hold a card text) and reads one answer line.
    bool exchange(std::string& request, std::string& answer, std::string& problem);
    static bool parseTime(const std::string& answer, std::int64_t& value);

    // A SOCKET, kept as its integer so that this header needs no Winsock header before windows.h.
    std::uintptr_t socket_ = ~std::uintptr_t{0};
    std::string received_;
};
