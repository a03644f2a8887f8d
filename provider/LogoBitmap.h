#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "provider/LogoPixels.h"

// A bitmap of the PNG image for the tile's logo field: a 24-bit device-independent section. The caller
// owns it (LogonUI, from GetBitmapValue; anyone else frees it with DeleteObject). Null after one
// error line if the bytes do not decode or the bitmap cannot be made.
HBITMAP createLogoBitmap(std::span<const std::uint8_t> png);

// The same from pixels decoded before, for a caller that keeps them: the screen's bitmap is all
// that is made, which takes a fraction of the decoding's time.
HBITMAP createLogoBitmap(const LogoPixels& pixels);
