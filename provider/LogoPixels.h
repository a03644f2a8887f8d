#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// An image as a top-down 24-bit device-independent bitmap wants it: rows from the top, pixels as
// blue, green, red, each row padded to a multiple of four bytes.
struct LogoPixels {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes per row, padding included
    std::vector<std::uint8_t> bgr;
};

// Decodes PNG bytes; the alpha channel is dropped, not blended. False if stb_image cannot read
// them, with `pixels` untouched.
bool decodeLogoPixels(std::span<const std::uint8_t> png, LogoPixels& pixels);
