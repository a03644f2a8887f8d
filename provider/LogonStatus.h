#pragma once

#include <cstdint>

// The plain meaning of the NTSTATUS a failed logon reports, for the log line of ReportResult; null
// for a status without one here (the line then gives the number only).
const char* logonStatusMeaning(std::uint32_t status);
