#pragma once

#include <functional>

#include "provider/SessionPolicy.h"

// The facts of the session this process runs in, as Windows reports them.
SessionFacts currentSessionFacts();

// Test seam: while one exists, currentSessionFacts gives `facts` instead. Not for use while
// another thread creates tiles.
class ScopedSessionFacts {
public:
    explicit ScopedSessionFacts(const SessionFacts& facts);
    ~ScopedSessionFacts();
    ScopedSessionFacts(const ScopedSessionFacts&) = delete;
    ScopedSessionFacts& operator=(const ScopedSessionFacts&) = delete;

private:
    bool hadPrevious_;
    SessionFacts previous_;
};
