#include "shared/ErrorBudget.h"

#include "shared/Log.h"

void ErrorBudget::finish() {
    if (count_ > kReportedErrors) {
        Log::error("%zu %s in all, %zu of them not logged", count_, what_.c_str(), count_ - kReportedErrors);
    }
    count_ = 0;
}
