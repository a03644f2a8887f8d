/*
 * Routes each event through two process-wide switches, then to a test sink if one is set,
 * otherwise to the platform's log. Accepted-card events pass only after reportAcceptedCards(true).
 * Any event whose level the installed filter refuses is dropped. The sink is kept under a mutex,
 * so setSinkForTests can swap it while other threads report.
 */
#include "shared/EventLog.h"

#include <atomic>
#include <mutex>

#include "shared/EventLogPlatform.h"

namespace EventLog {

namespace {

std::atomic<bool> acceptedCards{false};
std::atomic<Filter> filter{nullptr};

struct SinkState {
    std::mutex lock;
    Sink sink;
};

SinkState& sinkState() {
    static SinkState* state = new SinkState;  // never destroyed: threads may report at exit
    return *state;
}

}  // namespace

// Every event not listed here, such as serviceStarted or cardAccepted, falls to information.
Level levelOf(Event event) {
    switch (event) {
    case Event::readerLost:
    case Event::readerNotOpened:
    case Event::cardRefused:
    case Event::cardKeyExposed:
    case Event::settingInvalid:
        return Level::warning;
    case Event::tileLogonFailed:
    case Event::pipeNameTaken:
    case Event::logFolderRefused:
        return Level::error;
    default:
        return Level::information;
    }
}

void report(Event event, const std::vector<std::string>& strings) {
    if (event == Event::cardAccepted && !acceptedCards) {
        return;
    }
    // Inside a reader's error budget, a peer repeating bad cards must not fill the event log.
    if (const Filter allowed = filter.load(); allowed != nullptr && !allowed(levelOf(event))) {
        return;
    }
    {
        std::lock_guard guard(sinkState().lock);
        if (sinkState().sink) {
            sinkState().sink(event, levelOf(event), strings);
            return;
        }
    }
    // This runs after the lock is released, so platform reports do not wait on one another here.
    EventLogPlatform::report(event, levelOf(event), strings);
}

void setFilter(Filter newFilter) {
    filter.store(newFilter);
}

void reportAcceptedCards(bool enabled) {
    acceptedCards = enabled;
}

void setSinkForTests(Sink sink) {
    std::lock_guard guard(sinkState().lock);
    sinkState().sink = std::move(sink);
}

}  // namespace EventLog
