/*
 * Speaks a line protocol over one loopback TCP connection. Each request is sent with a trailing
 * newline and answered by one line, read from a buffer that can keep bytes beyond that answer for
 * the next exchange. compareClocks relates the Linux side's nanosecond clock to the performance
 * counter, and callers use that offset to convert the Linux stamps that put and take return. An
 * answer that starts with "error" becomes the problem text.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "bench/UsbTapper.h"

#include <cstdlib>

#include "bench/Ticks.h"
#include "shared/SecureWipe.h"

namespace {

// More exchanges give more chances of a short round trip, and the shortest one bounds the
// uncertainty.
constexpr int kClockExchanges = 7;

bool startWinsock() {
    // WSAStartup runs once per process, at the first call; its result is kept, so a failed start
    // is not retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

UsbTapper::~UsbTapper() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
    }
}

bool UsbTapper::connect(unsigned short port, std::string& problem) {
    if (!startWinsock()) {
        problem = "Winsock did not start";
        return false;
    }
    // socket_ is set even if creation fails; the destructor closes it only when it is valid, which
    // also covers a socket that did not connect.
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ == INVALID_SOCKET ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        problem = "cannot reach the USB tag tapper on port " + std::to_string(port) + " (error " +
                  std::to_string(WSAGetLastError()) + ")";
        return false;
    }
    // Every request is one small write; waiting to coalesce them would be timed too.
    const BOOL noDelay = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
    return true;
}

bool UsbTapper::exchange(std::string& request, std::string& answer, std::string& problem) {
    request += '\n';
    const int sent = send(socket_, request.data(), static_cast<int>(request.size()), 0);
    // The request is wiped whether or not the send succeeded, because a put request holds a card
    // text.
    secureWipe(request.data(), request.size());
    request.clear();
    if (sent <= 0) {
        problem = "the USB tag tapper's connection broke (error " + std::to_string(WSAGetLastError()) + ")";
        return false;
    }
    for (;;) {
        // An answer already buffered by an earlier read is used before reading again.
        const std::size_t end = received_.find('\n');
        if (end != std::string::npos) {
            answer = received_.substr(0, end);
            received_.erase(0, end + 1);
            if (answer.rfind("error", 0) == 0) {
                problem = "the USB tag tapper: " + answer;
                return false;
            }
            return true;
        }
        char buffer[256];
        const int count = recv(socket_, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            problem = "the USB tag tapper closed its connection";
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(count));
    }
}

bool UsbTapper::parseTime(const std::string& answer, std::int64_t& value) {
    char* end = nullptr;
    value = std::strtoll(answer.c_str(), &end, 10);
    // The whole answer must be a decimal number above zero, so "none", an empty answer or trailing
    // text fail.
    return end != answer.c_str() && *end == '\0' && value > 0;
}

bool UsbTapper::compareClocks(double& offsetMs, double& uncertaintyMs, std::string& problem) {
    double bestRoundTripMs = -1;
    for (int exchange = 0; exchange < kClockExchanges; ++exchange) {
        std::string request = "clock", answer;
        const std::int64_t before = Ticks::now();
        if (!this->exchange(request, answer, problem)) {
            return false;
        }
        const std::int64_t after = Ticks::now();
        std::int64_t linuxNs = 0;
        if (!parseTime(answer, linuxNs)) {
            problem = "the USB tag tapper's clock answer is not a time";
            return false;
        }
        const double roundTripMs = Ticks::toMilliseconds(after - before);
        // Only the fastest exchange sets the offset, and the first one always does because the
        // best starts at -1; for example, a Linux answer of 5000 ms in a 2 ms round trip that
        // began at 100 ms here gives an offset of 4899 ms.
        if (bestRoundTripMs < 0 || roundTripMs < bestRoundTripMs) {
            bestRoundTripMs = roundTripMs;
            // The Linux side read its clock somewhere within the round trip: take its middle.
            offsetMs = static_cast<double>(linuxNs) / 1e6 - (Ticks::toMilliseconds(before) + roundTripMs / 2);
        }
    }
    // Half the best round trip, because the Linux side's read could fall anywhere within it.
    uncertaintyMs = bestRoundTripMs / 2;
    return true;
}

bool UsbTapper::put(const std::string& cardText, std::int64_t& arrivedNs, std::string& problem) {
    // Room for the line's end too, so the request is never reallocated and left unwiped.
    std::string request, answer;
    request.reserve(cardText.size() + 8);
    request += "put ";
    request += cardText;
    if (!exchange(request, answer, problem)) {
        return false;
    }
    if (!parseTime(answer, arrivedNs)) {
        problem = "the USB tag tapper's answer to a tag put on is not a time";
        return false;
    }
    return true;
}

bool UsbTapper::take(bool& seen, std::int64_t& seenNs, std::string& problem) {
    std::string request = "take", answer;
    if (!exchange(request, answer, problem)) {
        return false;
    }
    // "none" means the service's wait did not see the tag; any other answer must be its time.
    seen = answer != "none";
    if (seen && !parseTime(answer, seenNs)) {
        problem = "the USB tag tapper's answer to a tag taken off is not a time";
        return false;
    }
    return true;
}
