#pragma once

#include <filesystem>

#include "service/StatusFacts.h"

// The log part of -status, read from a log folder as the logger writes it: the newest service and
// provider log files and the last three error lines of the newest service log.
LogFacts gatherLogFacts(const std::filesystem::path& folder);
