#include "service/readers/ThreadStart.h"

#include <thread>

// In a file of its own, so that a test build of the service program can put a launcher in its
// place that fails as the system does when it has no thread to give.
void launchDetachedThread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}
