#pragma once

#include <cstddef>
#include <string>
#include <utility>

// Bounds the log lines that one input can make an error repeat: within one run (a connection or a
// port session) the first kReportedErrors occurrences are logged as they come, later ones are
// only counted, and finish() reports the count in one line when the run ends. Not thread-safe:
// a run's errors happen on the thread that serves it.
class ErrorBudget {
public:
    static constexpr std::size_t kReportedErrors = 16;

    // `what` names the error in the summary line, for example "invalid control frame headers".
    explicit ErrorBudget(std::string what) : what_(std::move(what)) {}

    // Counts one occurrence; true while it may still be logged.
    bool take() { return ++count_ <= kReportedErrors; }

    // Ends the run: logs "<n> <what> in all, <m> of them not logged" when some were held back,
    // then starts counting afresh.
    void finish();

    std::size_t count() const { return count_; }

    // While a scope lives, every error line its thread logs is an occurrence of `budget`, and the
    // lines past its limit are only counted. For errors logged deep inside the code that takes one
    // card ("Failed to parse credential data", "Invalid V2 card"), which a peer can repeat as often
    // as it sends. Scopes nest; the innermost one counts.
    class Scope {
    public:
        explicit Scope(ErrorBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ErrorBudget* previous_;
    };

    // The budget of this thread's innermost scope, or null.
    static ErrorBudget* current();

private:
    std::string what_;
    std::size_t count_ = 0;
};
