/*
 * Prints the bench's results as text sections to out_, each closed by a blank line. The sections
 * cover control-pipe tap latency, the split of further taps at the service pipe, the USB reader
 * path, idle processor use and wake-ups, and the per-call timings of the provider. Each section
 * gathers samples from the records it is given, reduces them through Statistics and prints them
 * with line. Where a fixed target applies, it adds a met or MISSED verdict. No section depends on
 * another's output, so the caller chooses which to print.
 */
#include "bench/Report.h"

#include <windows.h>

#include <cstdarg>

#include "bench/Statistics.h"
#include "bench/Ticks.h"

namespace {

// Targets in milliseconds, percent of one core and wake-ups per second. The latency and idle
// targets are met when the figure is at most equal; the wake-up and call targets only when it is
// below.
constexpr double kMedianTargetMs = 3;
constexpr double kPercentileTargetMs = 10;
constexpr double kIdleTargetPercent = 0.05;
constexpr double kWakeupTargetPerSecond = 5;
constexpr double kCallTargetMs = 5;
constexpr double kBitmapCallTargetMs = 50;
// Matched by exact name against CallTimer entries to give that one call the looser target.
constexpr char kBitmapCall[] = "Tile::GetBitmapValue";

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

// Printf-style formatting with a newline appended, so callers pass no trailing newline.
void Report::line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out_, format, arguments);
    va_end(arguments);
    std::fputc('\n', out_);
}

void Report::spread(const char* name, const std::vector<double>& samples) {
    // Percentiles 0 and 100 serve as the minimum and maximum of the samples.
    line("  %-40s median %6.2f   min %6.2f   max %6.2f ms", name, Statistics::median(samples),
         Statistics::percentile(samples, 0), Statistics::percentile(samples, 100));
}

void Report::latency(const std::vector<Tap>& taps, unsigned long timeoutMs) {
    std::vector<double> latencies;
    int verified = 0;
    std::vector<HRESULT> results;
    // Only arrived taps give samples. results gathers each distinct GetSerialization result once,
    // in order of first appearance, by a linear scan.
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
    // A tap that never arrived would have been the slowest of all.
    const bool complete = latencies.size() == taps.size();
    line("Tap to CredentialsChanged latency");
    line("  (from the NFC message's write on the control pipe to the provider's call of LogonUI's event sink)");
    line("  taps                 %zu", taps.size());
    line("  arrived              %zu (each a fresh card for its own user, logged on before the next tap)",
         latencies.size());
    line("  logon buffer right   %d (logon type, domain, user name, password length)", verified);
    for (HRESULT result : results) {
        line("  GetSerialization     0x%08lx%s", static_cast<unsigned long>(result),
             result == S_OK ? "" : " (after packing the buffer; the package lookup's answer)");
    }
    // Both verdicts need every tap to have arrived. For example, 99 of 100 arrived with a 1 ms
    // median still prints MISSED.
    line("  median               %7.2f ms   target <= %.0f ms   %s", median, kMedianTargetMs,
         verdict(complete && median <= kMedianTargetMs));
    line("  99th percentile      %7.2f ms   target <= %.0f ms   %s", p99, kPercentileTargetMs,
         verdict(complete && p99 <= kPercentileTargetMs));
    // The min, mean and max line is left out when no tap arrived.
    if (!latencies.empty()) {
        line("  min / mean / max     %7.2f / %.2f / %.2f ms", Statistics::percentile(latencies, 0),
             Statistics::mean(latencies), Statistics::percentile(latencies, 100));
    }
    if (!complete) {
        line("  %zu taps did not reach LogonUI within %lu ms: the latency targets count as missed",
             taps.size() - latencies.size(), timeoutMs);
    }
    std::fputc('\n', out_);  // ends the section
}

void Report::split(const std::vector<Tap>& taps, const ServicePipeListener& listener, const PollSleep& sleep) {
    std::vector<double> total, service, provider;
    for (const Tap& tap : taps) {
        // The second client's frame may come after the provider's event (see below); such a tap
        // counts too, with a part below zero, so the medians stay unbiased.
        const std::int64_t frame = tap.arrived ? listener.frameAfter(tap.written) : 0;
        // A tap that did not arrive, or whose frameAfter gives 0, is skipped, so all three spreads
        // hold the same taps.
        if (frame == 0) {
            continue;
        }
        total.push_back(tap.latencyMs);
        // The two parts of one tap meet at the frame stamp. For example, a write at 0, a frame at
        // 1.2 ms and the event at 2.0 ms give 1.2 and 0.8 ms.
        service.push_back(Ticks::toMilliseconds(frame - tap.written));
        provider.push_back(Ticks::toMilliseconds(tap.changed - frame));
    }
    // The count is of the taps kept above, not of all taps given.
    line("Where a tap's time goes (%zu further taps, a second client reading the service pipe at once)", total.size());
    spread("control-pipe write to service-pipe frame", service);
    spread("service-pipe frame to CredentialsChanged", provider);
    spread("whole tap", total);
    line("  credentials frame on the service pipe     %zu bytes", listener.lastFrameSize());
    line("  a 10 ms sleep here lasts                  mean %.2f ms, longest %.2f ms (%d sleeps)", sleep.meanMs,
         sleep.longestMs, sleep.samples);
    line("  (the service writes the frame to each connection on that connection's own thread, so a tap's two");
    line("   parts scatter by how those threads are scheduled; their medians are what to compare)");
    std::fputc('\n', out_);  // ends the section
}

void Report::usb(const std::vector<UsbTap>& taps, const std::vector<Tap>& pipeTaps,
                 const ServicePipeListener* listener, unsigned long timeoutMs) {
    std::vector<double> latencies, polls, reads, provider, afterPoll, clocks;
    int verified = 0;
    for (const UsbTap& usb : taps) {
        if (!usb.tap.arrived) {
            continue;
        }
        latencies.push_back(usb.tap.latencyMs);
        verified += usb.tap.verified ? 1 : 0;
        clocks.push_back(usb.clockUncertaintyMs);
        // The split needs the service's own stamp and a listener. Without either, a tap still
        // counts toward latency, verified taps and clock uncertainty, but not toward the four
        // spreads.
        const std::int64_t frame = usb.serviceSaw && listener ? listener->frameAfter(usb.serviceSawAt) : 0;
        if (frame == 0) {
            continue;
        }
        polls.push_back(usb.pollMs);
        reads.push_back(Ticks::toMilliseconds(frame - usb.serviceSawAt));
        provider.push_back(Ticks::toMilliseconds(usb.tap.changed - frame));
        // The second and third parts together, changed less the wait's return, which leaves out
        // pcscd's polling.
        afterPoll.push_back(Ticks::toMilliseconds(usb.tap.changed - usb.serviceSawAt));
    }
    std::vector<double> pipe;
    // The arrived control-pipe taps serve only as the comparison figures beside the USB median and
    // 99th percentile.
    for (const Tap& tap : pipeTaps) {
        if (tap.arrived) {
            pipe.push_back(tap.latencyMs);
        }
    }
    line("USB reader: tag on the reader to CredentialsChanged latency");
    line("  (from a virtual tag's arrival on a virtual PC/SC reader, through pcscd, the tests' winscard.dll and");
    line("   its bridge, to the provider's call of LogonUI's event sink)");
    line("  taps                 %zu", taps.size());
    line("  arrived              %zu (each a fresh card for its own user on an NTAG215, logged on before the next)",
         latencies.size());
    line("  logon buffer right   %d", verified);
    line("  median               %7.2f ms   (control pipe, above: %.2f ms)", Statistics::median(latencies),
         Statistics::median(pipe));
    line("  99th percentile      %7.2f ms   (control pipe, above: %.2f ms)", Statistics::percentile(latencies, 99),
         Statistics::percentile(pipe, 99));
    if (!latencies.empty()) {
        line("  min / mean / max     %7.2f / %.2f / %.2f ms", Statistics::percentile(latencies, 0),
             Statistics::mean(latencies), Statistics::percentile(latencies, 100));
    }
    // Unlike the control-pipe section, missing tags give no verdict here, just a count.
    if (latencies.size() != taps.size()) {
        line("  %zu tags did not reach LogonUI within %lu ms", taps.size() - latencies.size(), timeoutMs);
    }
    std::fputc('\n', out_);
    line("Where a USB tap's time goes (%zu taps, a second client reading the service pipe at once)", polls.size());
    spread("tag arrives to the service's wait returns", polls);
    spread("wait returns to service-pipe frame", reads);
    spread("service-pipe frame to CredentialsChanged", provider);
    spread("wait returns to CredentialsChanged", afterPoll);
    line("  %-40s %6.2f ms (a tap less the daemon's polling)", "  its 99th percentile",
         Statistics::percentile(afterPoll, 99));
    line("  The first part is pcscd's own polling: it looks for a card on the virtual reader about every");
    line("  400 ms, so a tag waits there from 0 to 400 ms for the next look (the taps are paused at random to");
    line("  spread their arrivals over that period). The wait's return is stamped where the tests' bridge gets");
    line("  pcscd's answer: the hop into the service, the tag's read through the bridge and the card path are");
    line("  the second part. Arrivals and returns are stamped on the Linux side and carried to this process's");
    // The worst clock uncertainty over the arrived taps bounds the stamp error quoted.
    line("  clock before each tap, within %.2f ms at worst.", Statistics::percentile(clocks, 100));
    std::fputc('\n', out_);  // ends the section
}

void Report::idle(const IdleLoad& withoutProvider, const IdleLoad& withProvider) {
    line("Service processor use while idle (percent of one core, kernel + user time over wall time)");
    // Each idle run is judged by the service's share alone. This process and Wine's server are
    // printed without a verdict.
    line("  no provider connected   %6.3f %%  over %.1f s   target <= %.2f %%   %s", withoutProvider.servicePercent,
         withoutProvider.seconds, kIdleTargetPercent, verdict(withoutProvider.servicePercent <= kIdleTargetPercent));
    line("  provider connected      %6.3f %%  over %.1f s   target <= %.2f %%   %s", withProvider.servicePercent,
         withProvider.seconds, kIdleTargetPercent, verdict(withProvider.servicePercent <= kIdleTargetPercent));
    line("  for comparison, the LogonUI side (this process: provider's pipe thread and tile worker):");
    line("    before the provider was loaded %6.3f %%, with it connected %6.3f %%", withoutProvider.selfPercent,
         withProvider.selfPercent);
    // Wine's server lines appear only when both runs measured it, since -1 marks not measured.
    if (withoutProvider.wineserverPercent >= 0 && withProvider.wineserverPercent >= 0) {
        line("  Wine's server, which does the kernel's part of every pipe call of the prefix (all processes):");
        line("    before the provider was loaded %6.3f %%, with it connected %6.3f %%", withoutProvider.wineserverPercent,
             withProvider.wineserverPercent);
    }
    // The wake-up block needs both service figures, and inside it the server line needs both of
    // the server's.
    if (withoutProvider.serviceWakeups >= 0 && withProvider.serviceWakeups >= 0) {
        line("Wake-ups while idle (voluntary context switches per second, all threads of the Linux process)");
        line("  service, no provider    %8.1f /s   target < %.0f /s   %s", withoutProvider.serviceWakeups,
             kWakeupTargetPerSecond, verdict(withoutProvider.serviceWakeups < kWakeupTargetPerSecond));
        line("  service, provider       %8.1f /s   target < %.0f /s   %s", withProvider.serviceWakeups,
             kWakeupTargetPerSecond, verdict(withProvider.serviceWakeups < kWakeupTargetPerSecond));
        if (withoutProvider.wineserverWakeups >= 0 && withProvider.wineserverWakeups >= 0) {
            line("  Wine's server beside it: no provider %.1f /s, provider connected %.1f /s",
                 withoutProvider.wineserverWakeups, withProvider.wineserverWakeups);
        }
    }
    std::fputc('\n', out_);  // ends the section
}

void Report::calls(const CallTimer& timer, double loadMilliseconds) {
    line("Longest provider COM call on the LogonUI thread");
    line("  %-38s %6s %10s %10s %10s", "call", "calls", "max ms", "mean ms", "target");
    for (const CallTimer::Entry& entry : timer.entries()) {
        // An entry named exactly Tile::GetBitmapValue gets 50 ms and any other 5 ms. The verdict
        // judges the longest call, not the mean.
        const double target = entry.name == kBitmapCall ? kBitmapCallTargetMs : kCallTargetMs;
        // CallTimer adds an entry only while recording a call and counts that call at once, so
        // count is at least 1 here.
        line("  %-38s %6ld %10.3f %10.3f    < %2.0f ms  %s", entry.name.c_str(), entry.count, entry.longestMilliseconds,
             entry.totalMilliseconds / static_cast<double>(entry.count), target,
             verdict(entry.longestMilliseconds < target));
    }
    // Printed apart and without a target, because the library load is not a COM call.
    line("  (LoadLibrary of the provider, its attach included, not a COM call: %.3f ms)", loadMilliseconds);
    std::fputc('\n', out_);  // ends the section
}
