#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

// A bitmap of the PNG image for the tile's logo field, compatible with the screen. The caller
// owns it (LogonUI, from GetBitmapValue; anyone else frees it with DeleteObject). Null after one
// error line if the bytes do not decode or the bitmap cannot be made.
HBITMAP createLogoBitmap(std::span<const std::uint8_t> png);
