#include <windows.h>

#include "provider/SessionFacts.h"

namespace {

bool overridden = false;
SessionFacts overrideFacts;

}  // namespace

SessionFacts currentSessionFacts() {
    if (overridden) {
        return overrideFacts;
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

ScopedSessionFacts::ScopedSessionFacts(const SessionFacts& facts)
    : hadPrevious_(overridden), previous_(overrideFacts) {
    overrideFacts = facts;
    overridden = true;
}

ScopedSessionFacts::~ScopedSessionFacts() {
    overrideFacts = previous_;
    overridden = hadPrevious_;
}
