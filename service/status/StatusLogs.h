#pragma once

#include <filesystem>
#include <optional>

#include "service/status/StatusFacts.h"

// The log part of -status, read from a log folder as the logger writes it: the newest service,
// provider and command log files. With `serviceProcess`, the running service's process id, also
// the log in which that process logged its start, the settings it logged there and its last three
// error lines; with 0 (the service is not running) the last three error lines of the newest
// service log, its last run's.
LogFacts gatherLogFacts(const std::filesystem::path& folder, unsigned long serviceProcess);

// Whether the service process `processId` last logged that another program holds its pipe's name
// ("already exists") rather than that the name is free again, read from the service log in which
// that process logged its start. Empty when no service log holds that start line.
std::optional<bool> pipeNameTakenByOther(const std::filesystem::path& folder, unsigned long processId);
