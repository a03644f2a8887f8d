#include "shared/ErrorBudget.h"

#include <utility>

#include "shared/EventLog.h"
#include "shared/Log.h"

namespace {

thread_local ErrorBudget* innermost = nullptr;

// The log and the event log sit below this file and know nothing of budgets: they ask these.
bool errorLineAllowed() {
    return innermost == nullptr || innermost->take();
}

bool eventAllowed(EventLog::Level level) {
    // Information events (an accepted card) are no error a peer repeats.
    return innermost == nullptr || level == EventLog::Level::information || innermost->takeEvent();
}

// A summary is never held back by a scope around the code that writes it.
template <typename... Args>
void logUnbudgeted(const char* format, Args... args) {
    ErrorBudget* const scoped = std::exchange(innermost, nullptr);
    Log::error(format, args...);
    innermost = scoped;
}

}  // namespace

bool ErrorBudget::windowOver(std::int64_t now) const {
    const std::uint64_t age = now >= windowStart_
        ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(windowStart_)
        : static_cast<std::uint64_t>(windowStart_) - static_cast<std::uint64_t>(now);
    return age >= static_cast<std::uint64_t>(kWindow);
}

void ErrorBudget::roll() {
    const std::int64_t now = SystemClock::now();
    if (windowOpen_ && !windowOver(now)) {
        return;
    }
    if (windowOpen_ && windowCount_ > kReportedErrors) {
        logUnbudgeted("%zu %s within ten minutes, %zu of them not logged", windowCount_, what_.c_str(),
                      windowCount_ - kReportedErrors);
    }
    windowOpen_ = true;
    windowStart_ = now;
    windowCount_ = 0;
    windowEvents_ = 0;
}

bool ErrorBudget::take() {
    roll();
    ++count_;
    if (++windowCount_ <= kReportedErrors) {
        return true;
    }
    ++dropped_;
    return false;
}

bool ErrorBudget::takeEvent() {
    roll();
    return ++windowEvents_ <= kReportedEvents;
}

bool ErrorBudget::allows() const {
    return !windowOpen_ || windowOver(SystemClock::now()) || windowCount_ < kReportedErrors;
}

void ErrorBudget::finish() {
    if (dropped_ > 0) {
        logUnbudgeted("%zu %s in all, %zu of them not logged", count_, what_.c_str(), dropped_);
    }
    count_ = 0;
    dropped_ = 0;
    windowOpen_ = false;
    windowCount_ = 0;
    windowEvents_ = 0;
}

ErrorBudget::Scope::Scope(ErrorBudget& budget) : previous_(std::exchange(innermost, &budget)) {
    // Installed with the first scope: before it, no thread has a budget to ask.
    static const bool filtersInstalled = [] {
        Log::setErrorFilter(&errorLineAllowed);
        EventLog::setFilter(&eventAllowed);
        return true;
    }();
    (void)filtersInstalled;
}

ErrorBudget::Scope::~Scope() {
    innermost = previous_;
}

bool ErrorBudget::Scope::allows() {
    return innermost == nullptr || innermost->allows();
}
