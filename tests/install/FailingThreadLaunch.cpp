#include <system_error>

#include "service/readers/ThreadStart.h"

// Linked into service_with_failing_part, the service program with this launcher in place of the
// real one: the serial port's thread cannot be started, as when the system has no thread to give.
// Only this test build has it; the shipped program has no such switch.
void launchDetachedThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
