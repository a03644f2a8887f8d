#pragma once

#include <functional>
#include <string>

// Runs `body` on a detached thread of its own. When the system cannot create the thread, logs one
// error line naming `what` and gives false: never std::terminate, in the service or anywhere.
// `launch` creates and detaches the thread; tests replace it to make the creation fail.
using ThreadLauncher = void (*)(std::function<void()> body);
void launchDetachedThread(std::function<void()> body);
bool startDetachedThread(const std::string& what, std::function<void()> body,
                         ThreadLauncher launch = &launchDetachedThread);
