#pragma once

#include <filesystem>
#include <optional>

#include "service/status/StatusFacts.h"

// The log part of -status, read from a log folder as the logger writes it: the newest service and
// provider log files and the last three error lines of the newest service log.
LogFacts gatherLogFacts(const std::filesystem::path& folder);

// Whether the service process `processId` last logged that another program holds its pipe's name
// ("already exists") rather than that the name is free again, read from the service log in which
// that process logged its start. Empty when no service log holds that start line.
std::optional<bool> pipeNameTakenByOther(const std::filesystem::path& folder, unsigned long processId);
