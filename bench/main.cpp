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
// service's part and the provider's. It writes the figures and whether each target is met to the
// results file (standard output without one) and progress to standard error; the provider's own
// console lines go to standard output. Passwords are random, exist only inside the card payloads
// and are never printed.
//
//   velmora_bench [--taps N] [--idle-seconds S] [--trace-taps N] [--results FILE]
//                 [--wineserver-pid PID]
//
// With the Linux process id of the prefix's Wine server, the idle figures also show that
// server's processor use, which under Wine stands in for the kernel time of pipe calls.
// The service must be installed and running, with nothing else hosting the control pipe. Exit
// code 0 when the figures were measured (targets met or not), 1 when they could not be, 2 for a
// bad command line.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/CallTimer.h"
#include "bench/LinuxProcessCpu.h"
#include "bench/ControlPipeHost.h"
#include "bench/LogonScreen.h"
#include "bench/ProcessCpu.h"
#include "bench/ServicePipeListener.h"
#include "bench/Statistics.h"
#include "bench/TapCards.h"
#include "bench/Ticks.h"
#include "service/readers/ControlFrames.h"

namespace {

constexpr wchar_t kServiceExe[] = L"velmora_credential_service.exe";
constexpr double kMedianTargetMs = 30;
constexpr double kPercentileTargetMs = 60;
constexpr double kIdleCpuTargetPercent = 1;
constexpr double kCallTargetMs = 5;
constexpr double kBitmapCallTargetMs = 50;
constexpr DWORD kServiceWaitMs = 30000;
constexpr DWORD kTapTimeoutMs = 5000;
// The first tap also waits for the provider's link to the service to come up.
constexpr DWORD kFirstTapTimeoutMs = 15000;
constexpr DWORD kSettleMs = 2000;
// Time for the service to take the second client on its pipe (it looks every 250 ms).
constexpr DWORD kListenerSettleMs = 1000;
constexpr int kSleepSamples = 100;
// A random pause after each logon, so taps do not fall into step with the 10 ms polls.
constexpr int kPauseMinMs = 15;
constexpr int kPauseMaxMs = 45;
constexpr std::size_t kPasswordLength = 16;
constexpr std::uint32_t kInteractiveLogon = 2;

struct Options {
    int taps = 200;
    int idleSeconds = 30;
    int traceTaps = 50;
    std::string results;
    unsigned long wineserver = 0;  // its Linux process id, when running under Wine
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
        } else if (argument == "--wineserver-pid" && index + 1 < argc) {
            int processId = 0;
            if (!parseNumber(argv[++index], 1, 1 << 30, processId)) {
                return false;
            }
            options.wineserver = static_cast<unsigned long>(processId);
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

// Where the figures go: the results file, or standard output.
std::FILE* results = stdout;

void output(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void output(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(results, format, arguments);
    va_end(arguments);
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

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Processor use of the service and of this process over one idle stretch, in percent of one core.
struct IdleFigures {
    double servicePercent = 0;
    double selfPercent = 0;
    double wineserverPercent = -1;  // below zero when not measured
    double seconds = 0;
};

IdleFigures measureIdle(const ProcessCpu& service, const ProcessCpu& self, unsigned long wineserver, int seconds) {
    std::uint64_t serviceBefore = 0, serviceAfter = 0, selfBefore = 0, selfAfter = 0;
    std::uint64_t serverBefore = 0, serverAfter = 0;
    const bool serverMeasured = wineserver != 0 && linuxProcessBusyTime(wineserver, serverBefore);
    const std::int64_t start = Ticks::now();
    if (!service.busyTime(serviceBefore) || !self.busyTime(selfBefore)) {
        fail("cannot read the processor time of the service (error " + std::to_string(GetLastError()) + ")");
    }
    Sleep(static_cast<DWORD>(seconds) * 1000);
    if (!service.busyTime(serviceAfter) || !self.busyTime(selfAfter)) {
        fail("cannot read the processor time of the service (error " + std::to_string(GetLastError()) + ")");
    }
    IdleFigures figures;
    figures.seconds = Ticks::toMilliseconds(Ticks::now() - start) / 1000;
    // Busy time is in 100-ns units: a hundred thousand per second is one percent of a core.
    const auto percent = [&](std::uint64_t before, std::uint64_t after) {
        return static_cast<double>(after - before) / 1e5 / figures.seconds;
    };
    figures.servicePercent = percent(serviceBefore, serviceAfter);
    figures.selfPercent = percent(selfBefore, selfAfter);
    if (serverMeasured && linuxProcessBusyTime(wineserver, serverAfter)) {
        figures.wineserverPercent = percent(serverBefore, serverAfter);
    }
    return figures;
}

// The result of one tap.
struct Tap {
    bool arrived = false;        // CredentialsChanged came and the tile logged on this card's user
    bool verified = false;       // the logon buffer was the logon scenario's, with the right lengths
    double latencyMs = 0;
    std::int64_t written = 0;    // the performance counter right before the write
    std::int64_t changed = 0;    // and at the CredentialsChanged that brought this card
    HRESULT serializationResult = S_OK;
};

std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Reports one card on the control pipe and waits, enumerating the tiles at every
// CredentialsChanged, until the tile logs this card's user on. Events of other causes (the link to
// the service coming up) wake the loop too; their logon, if any, names someone else.
Tap tapCard(ControlPipeHost& host, LogonScreen& screen, const TapCard& card, DWORD timeoutMs) {
    Tap tap;
    const HANDLE changed = screen.events().changed();
    WaitForSingleObject(changed, 0);
    const std::int64_t written = Ticks::now();
    tap.written = written;
    if (!host.write(card.frame)) {
        fail("the control pipe did not take a card (error " + std::to_string(GetLastError()) + ")");
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || WaitForSingleObject(changed, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
            return tap;
        }
        LogonScreen::Logon logon;
        std::string problem;
        if (!screen.enumerate(logon, problem)) {
            fail(problem);
        }
        if (logon.serialized && logon.userName == wide(card.userName)) {
            tap.arrived = true;
            tap.changed = screen.events().lastStamp();
            tap.latencyMs = Ticks::toMilliseconds(tap.changed - written);
            tap.verified = logon.messageType == kInteractiveLogon && logon.domain == wide(card.domain) &&
                           logon.passwordLength == kPasswordLength;
            tap.serializationResult = logon.result;
            return tap;
        }
    }
}

// Taps every card in turn, each after the previous one's logon and a short random pause.
std::vector<Tap> tapCards(ControlPipeHost& host, LogonScreen& screen, std::span<const TapCard> cards) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(kPauseMinMs, kPauseMaxMs);
    std::vector<Tap> taps;
    for (const TapCard& card : cards) {
        taps.push_back(tapCard(host, screen, card, kTapTimeoutMs));
        Sleep(static_cast<DWORD>(pause(random)));
    }
    return taps;
}

// How long the 10 ms sleep of every poll loop lasts here, on average and at most.
void measurePollSleep(double& meanMs, double& longestMs) {
    std::vector<double> samples;
    for (int index = 0; index < kSleepSamples; ++index) {
        const std::int64_t start = Ticks::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        samples.push_back(Ticks::toMilliseconds(Ticks::now() - start));
    }
    meanMs = Statistics::mean(samples);
    longestMs = Statistics::percentile(samples, 100);
}

void reportSpread(const char* name, const std::vector<double>& samples) {
    output("  %-40s median %6.2f   min %6.2f   max %6.2f ms\n", name, Statistics::median(samples),
           Statistics::percentile(samples, 0), Statistics::percentile(samples, 100));
}

void reportTrace(const std::vector<Tap>& taps, const ServicePipeListener& listener) {
    std::vector<double> total, service, provider;
    for (const Tap& tap : taps) {
        const std::int64_t frame = tap.arrived ? listener.frameAfter(tap.written) : 0;
        if (frame == 0 || frame > tap.changed) {
            continue;
        }
        total.push_back(tap.latencyMs);
        service.push_back(Ticks::toMilliseconds(frame - tap.written));
        provider.push_back(Ticks::toMilliseconds(tap.changed - frame));
    }
    double sleepMean = 0, sleepLongest = 0;
    measurePollSleep(sleepMean, sleepLongest);
    output("Where a tap's time goes (%zu further taps, a second client reading the service pipe at once)\n",
           total.size());
    reportSpread("control-pipe write to service-pipe frame", service);
    reportSpread("service-pipe frame to CredentialsChanged", provider);
    reportSpread("whole tap", total);
    output("  credentials frame on the service pipe     %zu bytes\n", listener.lastFrameSize());
    output("  a 10 ms poll sleep here lasts             mean %.2f ms, longest %.2f ms (%d sleeps)\n", sleepMean,
           sleepLongest, kSleepSamples);
    output("  (the service writes each connection's queue on that connection's own poll, so a tap's two parts\n");
    output("   scatter by up to one poll; their medians are what to compare)\n");
    output("\n");
}

void reportLatency(const std::vector<Tap>& taps) {
    std::vector<double> latencies;
    int verified = 0;
    std::vector<HRESULT> results;
    for (const Tap& tap : taps) {
        if (!tap.arrived) {
            continue;
        }
        latencies.push_back(tap.latencyMs);
        verified += tap.verified ? 1 : 0;
        bool known = false;
        for (HRESULT seen : results) {
            known = known || seen == tap.serializationResult;
        }
        if (!known) {
            results.push_back(tap.serializationResult);
        }
    }
    const double median = Statistics::median(latencies);
    const double p99 = Statistics::percentile(latencies, 99);
    const bool complete = latencies.size() == taps.size();
    output("Tap to CredentialsChanged latency\n");
    output("  (from the NFC message's write on the control pipe to the provider's call of LogonUI's event sink)\n");
    output("  taps                 %zu\n", taps.size());
    output("  arrived              %zu (each a fresh card for its own user, logged on before the next tap)\n",
           latencies.size());
    output("  logon buffer right   %d (logon type, domain, user name, password length)\n", verified);
    for (HRESULT result : results) {
        output("  GetSerialization     0x%08lx%s\n", static_cast<unsigned long>(result),
               result == S_OK ? "" : " (after packing the buffer; the package lookup's answer)");
    }
    output("  median               %7.2f ms   target <= %.0f ms   %s\n", median, kMedianTargetMs,
           verdict(complete && median <= kMedianTargetMs));
    output("  99th percentile      %7.2f ms   target <= %.0f ms   %s\n", p99, kPercentileTargetMs,
           verdict(complete && p99 <= kPercentileTargetMs));
    if (!latencies.empty()) {
        output("  min / mean / max     %7.2f / %.2f / %.2f ms\n", Statistics::percentile(latencies, 0),
               Statistics::mean(latencies), Statistics::percentile(latencies, 100));
    }
    if (!complete) {
        output("  %zu taps did not reach LogonUI within %lu ms: the latency targets count as missed\n",
               taps.size() - latencies.size(), static_cast<unsigned long>(kTapTimeoutMs));
    }
    output("\n");
}

void reportIdle(const IdleFigures& withoutProvider, const IdleFigures& withProvider) {
    output("Service processor use while idle (percent of one core, kernel + user time over wall time)\n");
    output("  no provider connected   %6.3f %%  over %.1f s   target <= %.0f %%   %s\n",
           withoutProvider.servicePercent, withoutProvider.seconds, kIdleCpuTargetPercent,
           verdict(withoutProvider.servicePercent <= kIdleCpuTargetPercent));
    output("  provider connected      %6.3f %%  over %.1f s   target <= %.0f %%   %s\n",
           withProvider.servicePercent, withProvider.seconds, kIdleCpuTargetPercent,
           verdict(withProvider.servicePercent <= kIdleCpuTargetPercent));
    output("  for comparison, the LogonUI side (this process: provider's pipe thread and tile worker):\n");
    output("    before the provider was loaded %6.3f %%, with it connected %6.3f %%\n", withoutProvider.selfPercent,
           withProvider.selfPercent);
    if (withoutProvider.wineserverPercent >= 0 && withProvider.wineserverPercent >= 0) {
        output("  Wine's server, which does the kernel's part of every pipe call of the prefix (all processes):\n");
        output("    before the provider was loaded %6.3f %%, with it connected %6.3f %%\n",
               withoutProvider.wineserverPercent, withProvider.wineserverPercent);
    }
    output("\n");
}

void reportCalls(const CallTimer& timer, double loadMilliseconds) {
    output("Longest provider COM call on the LogonUI thread\n");
    output("  %-38s %6s %10s %10s %10s\n", "call", "calls", "max ms", "mean ms", "target");
    for (const CallTimer::Entry& entry : timer.entries()) {
        const double target = entry.name == "Tile::GetBitmapValue" ? kBitmapCallTargetMs : kCallTargetMs;
        output("  %-38s %6ld %10.3f %10.3f    < %2.0f ms  %s\n", entry.name.c_str(), entry.count,
               entry.longestMilliseconds, entry.totalMilliseconds / static_cast<double>(entry.count), target,
               verdict(entry.longestMilliseconds < target));
    }
    output("  (LoadLibrary of the provider, its attach included, not a COM call: %.3f ms)\n", loadMilliseconds);
    output("\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("usage: velmora_bench [--taps N] [--idle-seconds S]\n", stderr);
        return 2;
    }
    if (!options.results.empty()) {
        results = std::fopen(options.results.c_str(), "w");
        if (results == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", options.results.c_str());
            return 2;
        }
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // Cards first, so making payloads takes no time out of any measurement.
    std::vector<TapCard> cards = makeTapCards(1 + options.taps + options.traceTaps);
    if (cards.empty()) {
        fail("cannot make the card payloads");
    }

    ControlPipeHost host;
    unsigned long error = 0;
    if (!host.create(kControlPipeName, error)) {
        fail("cannot host the control pipe (error " + std::to_string(error) + "): is another display application running?");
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
    progress("measuring the idle service for " + std::to_string(options.idleSeconds) + " s, no provider connected");
    const IdleFigures withoutProvider = measureIdle(service, self, options.wineserver, options.idleSeconds);

    CallTimer timer;
    // Never destroyed: the provider's threads outlive main and may call the sink until the end.
    auto* screen = new LogonScreen(timer);
    std::wstring library;
    std::string problem;
    if (!LogonScreen::registeredLibrary(library, problem) || !screen->load(library, problem) ||
        !screen->create(problem)) {
        fail(problem);
    }
    LogonScreen::Logon logon;
    if (!screen->enumerate(logon, problem)) {
        fail(problem);
    }
    progress("provider loaded; a first card shows it is linked to the service");
    if (!tapCard(host, *screen, cards[0], kFirstTapTimeoutMs).arrived) {
        fail("the first card never reached the provider");
    }

    Sleep(kSettleMs);
    progress("measuring the idle service for " + std::to_string(options.idleSeconds) + " s, provider connected");
    const IdleFigures withProvider = measureIdle(service, self, options.wineserver, options.idleSeconds);

    progress("tapping " + std::to_string(options.taps) + " cards");
    const std::span<const TapCard> deck(cards);
    const std::vector<Tap> taps = tapCards(host, *screen, deck.subspan(1, static_cast<std::size_t>(options.taps)));

    std::vector<Tap> traced;
    auto* listener = new ServicePipeListener;  // never destroyed: its thread reads until the end
    if (options.traceTaps > 0) {
        progress("tapping " + std::to_string(options.traceTaps) + " more cards with a second client on the service pipe");
        if (!listener->start(problem)) {
            fail(problem);
        }
        Sleep(kListenerSettleMs);
        traced = tapCards(host, *screen, deck.subspan(1 + static_cast<std::size_t>(options.taps)));
    }
    wipeTapCards(cards);
    screen->finish();

    reportLatency(taps);
    if (options.traceTaps > 0) {
        reportTrace(traced, *listener);
    }
    reportIdle(withoutProvider, withProvider);
    reportCalls(timer, screen->loadMilliseconds());
    if (results != stdout) {
        std::fclose(results);
    }
    exitNow(0);
}
