#pragma once

#include <cstdint>
#include <optional>

// The Windows session attached to the physical console: the display's own screen. A card tapped
// at the display may go only to a logon screen in that session; every other session's (a Remote
// Desktop logon screen, a user switched away from the console) must never get it.
namespace ConsoleSession {

// What the system answers while the console is between sessions (during a switch).
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Windows build only: the session at the console now (WTSGetActiveConsoleSessionId), or kNone.
std::uint32_t active();

// Whether a peer in `session` sits at the console whose session is `console`: its session is
// known and is that one. Nobody does while the console is between sessions.
bool isAt(std::optional<std::uint32_t> session, std::uint32_t console);

// Windows build only. Test seam: while one exists, active() gives `session`. Not for use while
// another thread reads it.
class ScopedOverride {
public:
    explicit ScopedOverride(std::uint32_t session);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    bool hadPrevious_;
    std::uint32_t previous_;
};

}  // namespace ConsoleSession
