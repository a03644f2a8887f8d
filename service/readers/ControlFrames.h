#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/readers/PendingInput.h"
#include "shared/DataBuffer.h"
#include "shared/ErrorBudget.h"

// The pipe that the display control application hosts and the service's control-pipe reader
// connects to.
inline constexpr const char* kControlPipeName = "\\\\.\\pipe\\VelmoraQuillon_Control";

// Frames on the display control application's pipe, the same in both directions: the marker
// byte '#', the body length as 16 bits little-endian, then the JSON body.
inline constexpr std::uint8_t kControlFrameMarker = 0x23;
inline constexpr std::size_t kControlFrameHeaderSize = 3;
inline constexpr std::size_t kMaxControlBodySize = 0xFFFF;

// Appends `data`, read at `now`, to `pending` (which first drops an unfinished frame that went
// stale, see PendingInput) and calls `onBody` with the body of every complete frame in it, in
// order, removing each frame. Every byte where a marker should be is dropped and counted in
// `invalidHeaders`, with one "Invalid header. Skipping data!" line while the budget allows. A
// frame is looked at only once more than three bytes are pending, so an empty body waits for one
// further byte.
void takeControlFrames(PendingInput& pending, const DataBuffer& data, PendingInput::Clock::time_point now,
                       ErrorBudget& invalidHeaders, const std::function<void(const DataBuffer&)>& onBody);

// The frame of `body`; empty when the body is longer than kMaxControlBodySize.
std::vector<std::uint8_t> frameControlMessage(const std::string& body);
