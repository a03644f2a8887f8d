// velmora_bench: measures the installed system under Wine (or Windows) in one process that plays
// both ends of a card tap: the display control application (it hosts the control pipe and reports
// NFC cards on it) and LogonUI (it loads the registered provider library and drives it). The real
// service sits in between, so one clock times the whole path. It measures
//   - tap-to-CredentialsChanged latency: from the write of the NFC message on the control pipe to
//     the provider's call of the LogonUI event sink, over a series of taps, each a fresh card for
//     another user, logged on (serialized and checked) before the next;
//   - the service's processor use while idle, without and with a provider connected;
//   - the longest time each COM call of the provider takes on the LogonUI thread.
// A few further taps, with a second client on the service pipe, split the latency into the
// service's part and the provider's. With bench/usb_taps.py serving on a loopback port (the
// service then watches a virtual PC/SC reader), further cards go onto virtual tags put on that
// reader, timed from the tag's arrival to CredentialsChanged and split at the service's wait for
// reader changes and at the service pipe. It writes the figures and whether each target is met to the
// results file (standard output without one) and progress to standard error; the provider's own
// console lines go to standard output. Passwords are random, exist only inside the card payloads
// and are never printed.
//
//   velmora_bench [--taps N] [--idle-seconds S] [--trace-taps N] [--results FILE]
//                 [--wineserver-pid PID] [--service-pid PID] [--latencies FILE]
//                 [--usb-tapper PORT] [--usb-taps N] [--usb-latencies FILE]
//
// With the Linux process id of the prefix's Wine server, the idle figures also show that
// server's processor use, which under Wine stands in for the kernel time of pipe calls; with the
// service's Linux process id, how often its threads and the server's wake up while idle. FILE gets
// each tap's latency in milliseconds, one a line, for a plot of their distribution; the USB
// reader's taps go to their own such file.
// The service must be installed and running, with nothing else hosting the control pipe. Exit
// code 0 when the figures were measured (targets met or not), 1 when they could not be, 2 for a
// bad command line.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench/CallTimer.h"
#include "bench/ControlPipeHost.h"
#include "bench/IdleLoad.h"
#include "bench/LogonScreen.h"
#include "bench/PollSleep.h"
#include "bench/ProcessCpu.h"
#include "bench/Report.h"
#include "bench/ServicePipeListener.h"
#include "bench/TapCards.h"
#include "bench/Taps.h"
#include "bench/UsbTapper.h"
#include "bench/UsbTaps.h"
#include "service/readers/ControlFrames.h"

namespace {

constexpr wchar_t kServiceExe[] = L"velmora_credential_service.exe";
constexpr unsigned long kServiceWaitMs = 30000;
constexpr unsigned long kTapTimeoutMs = 5000;
// The first tap also waits for the provider's link to the service to come up.
constexpr unsigned long kFirstTapTimeoutMs = 15000;
constexpr DWORD kSettleMs = 2000;
// Time for the service to take the second client on its pipe and for the client to settle.
constexpr DWORD kListenerSettleMs = 1000;
constexpr int kSleepSamples = 100;

struct Options {
    int taps = 200;
    int idleSeconds = 30;
    int traceTaps = 50;
    std::string results;
    LinuxProcesses linuxIds;  // their Linux process ids, when running under Wine
    std::string latencies;
    int usbTapperPort = 0;  // none: no USB taps
    int usbTaps = 25;
    std::string usbLatencies;
};

bool parseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--taps" && index + 1 < argc) {
            if (!parseNumber(argv[++index], 1, 100000, options.taps)) {
                return false;
            }
        } else if (argument == "--idle-seconds" && index + 1 < argc) {
            if (!parseNumber(argv[++index], 1, 3600, options.idleSeconds)) {
                return false;
            }
        } else if (argument == "--trace-taps" && index + 1 < argc) {
            if (!parseNumber(argv[++index], 0, 100000, options.traceTaps)) {
                return false;
            }
        } else if ((argument == "--wineserver-pid" || argument == "--service-pid") && index + 1 < argc) {
            int processId = 0;
            if (!parseNumber(argv[++index], 1, 1 << 30, processId)) {
                return false;
            }
            (argument == "--service-pid" ? options.linuxIds.service : options.linuxIds.wineserver) =
                static_cast<unsigned long>(processId);
        } else if (argument == "--usb-tapper" && index + 1 < argc) {
            if (!parseNumber(argv[++index], 1, 65535, options.usbTapperPort)) {
                return false;
            }
        } else if (argument == "--usb-taps" && index + 1 < argc) {
            if (!parseNumber(argv[++index], 1, 10000, options.usbTaps)) {
                return false;
            }
        } else if (argument == "--usb-latencies" && index + 1 < argc) {
            options.usbLatencies = argv[++index];
        } else if (argument == "--latencies" && index + 1 < argc) {
            options.latencies = argv[++index];
        } else if (argument == "--results" && index + 1 < argc) {
            options.results = argv[++index];
        } else {
            return false;
        }
    }
    return true;
}

void progress(const std::string& line) {
    std::fprintf(stderr, "bench: %s\n", line.c_str());
    std::fflush(stderr);
}

[[noreturn]] void exitNow(int code) {
    std::fflush(nullptr);
    // The provider's threads run until the process ends; nothing of them needs an orderly end.
    ExitProcess(static_cast<UINT>(code));
}

[[noreturn]] void fail(const std::string& problem) {
    progress("FAILED: " + problem);
    exitNow(1);
}

IdleLoad idleLoad(const ProcessCpu& service, const ProcessCpu& self, const Options& options, const char* state) {
    progress("measuring the idle service for " + std::to_string(options.idleSeconds) + " s, " + state);
    IdleLoad load;
    std::string problem;
    if (!measureIdleLoad(service, self, options.linuxIds, options.idleSeconds, load, problem)) {
        fail(problem);
    }
    return load;
}

// One line per tap that arrived: its latency in milliseconds.
bool writeLatencies(const std::string& path, const std::vector<Tap>& taps) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    for (const Tap& tap : taps) {
        if (tap.arrived) {
            std::fprintf(file, "%.3f\n", tap.latencyMs);
        }
    }
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: velmora_bench [--taps N] [--idle-seconds S] [--trace-taps N] [--results FILE]\n"
                   "                     [--wineserver-pid PID] [--service-pid PID] [--latencies FILE]\n"
                   "                     [--usb-tapper PORT] [--usb-taps N] [--usb-latencies FILE]\n",
                   stderr);
        return 2;
    }
    std::FILE* results = stdout;
    if (!options.results.empty() && (results = std::fopen(options.results.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", options.results.c_str());
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // Cards first, so making payloads takes no time out of any measurement.
    const int usbTaps = options.usbTapperPort != 0 ? options.usbTaps : 0;
    std::vector<TapCard> cards = makeTapCards(1 + options.taps + options.traceTaps + usbTaps);
    if (cards.empty()) {
        fail("cannot make the card payloads");
    }
    const std::span<const TapCard> deck(cards);

    ControlPipeHost host;
    unsigned long error = 0;
    if (!host.create(kControlPipeName, error)) {
        fail("cannot host the control pipe (error " + std::to_string(error) +
             "): is another display application running?");
    }
    progress("hosting the control pipe; waiting for the service to connect");
    std::string identification;
    if (!host.waitForIdentification(kServiceWaitMs, identification)) {
        fail("the service did not connect to the control pipe within 30 s");
    }
    progress("the service identified itself: " + identification);

    ProcessCpu service;
    if (!service.openByName(kServiceExe)) {
        fail("no running velmora_credential_service.exe to measure");
    }
    ProcessCpu self;
    self.openSelf();

    Sleep(kSettleMs);
    const IdleLoad withoutProvider = idleLoad(service, self, options, "no provider connected");

    CallTimer timer;
    // Never destroyed: the provider's threads outlive main and may call the sink until the end.
    auto* screen = new LogonScreen(timer);
    std::wstring library;
    std::string problem;
    LogonScreen::Logon logon;
    if (!LogonScreen::registeredLibrary(library, problem) || !screen->load(library, problem) ||
        !screen->create(problem) || !screen->enumerate(logon, problem)) {
        fail(problem);
    }
    progress("provider loaded; a first card shows it is linked to the service");
    Tap first;
    if (!tapCard(host, *screen, deck[0], kFirstTapTimeoutMs, first, problem)) {
        fail(problem);
    }
    if (!first.arrived) {
        fail("the first card never reached the provider");
    }

    Sleep(kSettleMs);
    const IdleLoad withProvider = idleLoad(service, self, options, "provider connected");

    progress("tapping " + std::to_string(options.taps) + " cards");
    std::vector<Tap> taps;
    if (!tapCards(host, *screen, deck.subspan(1, static_cast<std::size_t>(options.taps)), kTapTimeoutMs, taps,
                  problem)) {
        fail(problem);
    }

    std::vector<Tap> traced;
    auto* listener = new ServicePipeListener;  // never destroyed: its thread reads until the end
    if (options.traceTaps > 0 || usbTaps > 0) {
        if (!listener->start(problem)) {
            fail(problem);
        }
        Sleep(kListenerSettleMs);
    }
    std::size_t next = 1 + static_cast<std::size_t>(options.taps);
    if (options.traceTaps > 0) {
        progress("tapping " + std::to_string(options.traceTaps) +
                 " more cards with a second client on the service pipe");
        if (!tapCards(host, *screen, deck.subspan(next, static_cast<std::size_t>(options.traceTaps)), kTapTimeoutMs,
                      traced, problem)) {
            fail(problem);
        }
        next += static_cast<std::size_t>(options.traceTaps);
    }
    std::vector<UsbTap> usbTapped;
    if (usbTaps > 0) {
        progress("putting " + std::to_string(usbTaps) + " tags on the virtual USB reader");
        UsbTapper tapper;
        if (!tapper.connect(static_cast<unsigned short>(options.usbTapperPort), problem) ||
            !tapUsbCards(tapper, *screen, deck.subspan(next), kTapTimeoutMs, kFirstTapTimeoutMs, usbTapped,
                         problem)) {
            fail(problem);
        }
    }
    wipeTapCards(cards);
    screen->finish();

    Report report(results);
    report.latency(taps, kTapTimeoutMs);
    if (!options.latencies.empty() && !writeLatencies(options.latencies, taps)) {
        fail("cannot write " + options.latencies);
    }
    if (options.traceTaps > 0) {
        report.split(traced, *listener, measurePollSleep(kSleepSamples));
    }
    if (usbTaps > 0) {
        report.usb(usbTapped, taps, listener, kTapTimeoutMs);
        std::vector<Tap> usbLatencies;
        for (const UsbTap& usb : usbTapped) {
            usbLatencies.push_back(usb.tap);
        }
        if (!options.usbLatencies.empty() && !writeLatencies(options.usbLatencies, usbLatencies)) {
            fail("cannot write " + options.usbLatencies);
        }
    }
    report.idle(withoutProvider, withProvider);
    report.calls(timer, screen->loadMilliseconds());
    if (results != stdout) {
        std::fclose(results);
    }
    exitNow(0);
}
