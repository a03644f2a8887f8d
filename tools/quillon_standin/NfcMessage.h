#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The control-pipe frame with which the display control application reports one NFC read of
// `text` (a card payload). Its temporary copies of the text are wiped. Empty when the message is
// too long for one frame.
std::vector<std::uint8_t> nfcMessageFrame(const std::string& text);
