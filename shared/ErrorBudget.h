#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "shared/SystemClock.h"

// Bounds the log lines and events that one input can make an error repeat, as a rate: within a
// window of ten minutes (opened by the first occurrence after the last window ended) the first
// kReportedErrors occurrences are logged as they come and later ones are only counted, and at most
// kReportedEvents warning or error events go to the event log. A window that held lines back is
// summed up in one line when the next window opens. finish() ends the run (a connection or a port
// session) and reports the run's count in one line; that line also stands for the window still
// open. Not thread-safe: a run's errors happen on the thread that serves it. Time comes from
// SystemClock, so tests move it.
class ErrorBudget {
public:
    static constexpr std::size_t kReportedErrors = 16;
    static constexpr std::size_t kReportedEvents = 16;
    static constexpr std::int64_t kWindow = 600 * SystemClock::kTicksPerSecond;

    // `what` names the error in the summary lines, for example "invalid control frame headers".
    explicit ErrorBudget(std::string what) : what_(std::move(what)) {}

    // Counts one occurrence; true while it may still be logged.
    bool take();

    // Counts one warning or error event that goes with an occurrence; true while it may still be
    // reported.
    bool takeEvent();

    // Whether an occurrence now would still be logged (counts nothing).
    bool allows() const;

    // Ends the run: logs "<n> <what> in all, <m> of them not logged" when some were held back,
    // then starts counting afresh.
    void finish();

    // Occurrences in this run.
    std::size_t count() const { return count_; }

    // While a scope lives, every error line its thread logs is an occurrence of `budget`, and the
    // lines past its limit are only counted; so are the warning and error events its thread
    // reports. For errors logged deep inside the code that takes one card ("Failed to parse
    // credential data", "Invalid V2 card"), which a peer can repeat as often as it sends. Scopes
    // nest; the innermost one counts.
    class Scope {
    public:
        explicit Scope(ErrorBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // Whether an error line of this thread would be logged now: true outside any scope, else
        // the innermost budget's allows(). Lets a line that goes with an error stay with it.
        static bool allows();

    private:
        ErrorBudget* previous_;
    };

private:
    // Starts a new window when the open one is ten minutes old (or the clock went back by as
    // much), summing up what it held back.
    void roll();
    bool windowOver(std::int64_t now) const;

    std::string what_;
    std::size_t count_ = 0;    // this run
    std::size_t dropped_ = 0;  // this run, not logged
    bool windowOpen_ = false;
    std::int64_t windowStart_ = 0;
    std::size_t windowCount_ = 0;
    std::size_t windowEvents_ = 0;
};
