/*
 * False when the peer's session is unknown or the console has none.
 */
#include "shared/ConsoleSession.h"

namespace ConsoleSession {

bool isAt(std::optional<std::uint32_t> session, std::uint32_t console) {
    return session.has_value() && console != kNone && *session == console;
}

}  // namespace ConsoleSession
