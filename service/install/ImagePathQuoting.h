#pragma once

// Some installers (Wine's Windows Installer among them) register a service with its binary path
// unquoted. Called by the running service: when its own configured path is unquoted it is
// rewritten quoted, with one log line. Failures are logged and otherwise ignored; the service
// runs either way.
void quoteOwnImagePath(const char* serviceName);
