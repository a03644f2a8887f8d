#pragma once

#include <functional>

#include "provider/SessionPolicy.h"

// The facts of the session this process runs in, as Windows reports them now. Callable from any
// thread.
SessionFacts currentSessionFacts();

// Test seam: while one exists, currentSessionFacts gives `facts` instead, on every thread.
class ScopedSessionFacts {
public:
    explicit ScopedSessionFacts(const SessionFacts& facts);
    ~ScopedSessionFacts();
    ScopedSessionFacts(const ScopedSessionFacts&) = delete;
    ScopedSessionFacts& operator=(const ScopedSessionFacts&) = delete;

private:
    bool hadPrevious_ = false;
    SessionFacts previous_;
};
