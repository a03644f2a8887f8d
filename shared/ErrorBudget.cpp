#include "shared/ErrorBudget.h"

#include <utility>

#include "shared/Log.h"

namespace {

thread_local ErrorBudget* innermost = nullptr;

}  // namespace

void ErrorBudget::finish() {
    if (count_ > kReportedErrors) {
        // The summary is never held back by a scope around the code that ends the run.
        ErrorBudget* const scoped = std::exchange(innermost, nullptr);
        Log::error("%zu %s in all, %zu of them not logged", count_, what_.c_str(), count_ - kReportedErrors);
        innermost = scoped;
    }
    count_ = 0;
}

ErrorBudget::Scope::Scope(ErrorBudget& budget) : previous_(std::exchange(innermost, &budget)) {}

ErrorBudget::Scope::~Scope() {
    innermost = previous_;
}

ErrorBudget* ErrorBudget::current() {
    return innermost;
}
