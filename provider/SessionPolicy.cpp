/*
 * Decides whether cards are accepted, checking in turn for an unknown session, a remote session,
 * and a session other than the console's.
 */
#include "provider/SessionPolicy.h"

const char* sessionRefusal(const SessionFacts& facts) {
    if (!facts.known) {
        return "its session could not be determined";
    }
    if (facts.remote) {
        return "it runs in a remote session";
    }
    if (facts.processSession != facts.consoleSession) {
        return "it does not run in the console session";
    }
    return nullptr;
}
