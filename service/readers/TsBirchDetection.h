#pragma once

#include <optional>
#include <set>
#include <string>

// Whether the machine is a TS Birch display, whose card reader reports through the display
// control application rather than on COM1, and the start of the serial port elsewhere.

// Services whose presence marks a TS Birch display, tried in this order.
inline constexpr const char* kTsBirchServices[] = {"BoardIoSvc", "velmoraquillon_service",
                                                   "panelsteer_service"};

// The first hardware id, in upper case, of every present device.
std::set<std::string> hardwareIds();

// True when a present device is the display's PCI device.
bool isTsBirchHardware();

// True when one of kTsBirchServices exists; a service that exists but may not be opened counts.
bool isTsBirchServiceInstalled();

// Once at service start, after the readers exist: unless the machine is a TS Birch display or
// `port` is empty (the serial reader turned off), registers forwardComData and forwardComPortState
// with the process-wide ComPort and starts it on COM<port>. False (with an error line) only when
// the port's thread could not be started.
bool startComPort(std::optional<int> port);
