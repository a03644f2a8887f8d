#pragma once

#include <functional>

// Ctrl+C and Ctrl+Break at the console call `onStop` (on the console's own thread) instead of
// ending the process, so that a command can stop at a point of its choosing. A later install()
// replaces the function; an empty one lets Ctrl+C do nothing.
namespace ConsoleStop {

void install(std::function<void()> onStop);

}  // namespace ConsoleStop
