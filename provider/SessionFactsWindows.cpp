#include <windows.h>

#include <mutex>

#include "provider/SessionFacts.h"

namespace {

// Tiles read the facts on their workers and on LogonUI's thread.
std::mutex overrideLock;
bool overridden = false;
SessionFacts overrideFacts;

}  // namespace

SessionFacts currentSessionFacts() {
    {
        std::lock_guard guard(overrideLock);
        if (overridden) {
            return overrideFacts;
        }
    }
    SessionFacts facts;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return facts;
    }
    facts.known = true;
    facts.processSession = session;
    // 0xFFFFFFFF while the console is between sessions: then no session is the console's.
    facts.consoleSession = WTSGetActiveConsoleSessionId();
    facts.remote = GetSystemMetrics(SM_REMOTESESSION) != 0;
    return facts;
}

ScopedSessionFacts::ScopedSessionFacts(const SessionFacts& facts) {
    std::lock_guard guard(overrideLock);
    hadPrevious_ = overridden;
    previous_ = overrideFacts;
    overrideFacts = facts;
    overridden = true;
}

ScopedSessionFacts::~ScopedSessionFacts() {
    std::lock_guard guard(overrideLock);
    overrideFacts = previous_;
    overridden = hadPrevious_;
}
