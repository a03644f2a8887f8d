/*
 * active() answers from the override while a ScopedOverride exists, and from the system otherwise.
 * Each override saves the flag and the session it replaces and restores both on destruction, so
 * overrides nest.
 */
#include <windows.h>

#include <atomic>

#include "shared/ConsoleSession.h"

namespace ConsoleSession {
namespace {

std::atomic<bool> overridden{false};
std::atomic<std::uint32_t> overrideSession{kNone};

}  // namespace

std::uint32_t active() {
    if (overridden.load()) {
        return overrideSession.load();
    }
    return WTSGetActiveConsoleSessionId();
}

ScopedOverride::ScopedOverride(std::uint32_t session) : hadPrevious_(overridden.load()), previous_(overrideSession.load()) {
    overrideSession = session;
    overridden = true;
}

ScopedOverride::~ScopedOverride() {
    overrideSession = previous_;
    overridden = hadPrevious_;
}

}  // namespace ConsoleSession
