/*
 * Decodes PNG bytes with stb_image into three-channel RGB and then copies them, row by row, into a
 * zero-filled buffer in blue, green, red order. Each row of that buffer is rounded up to a
 * multiple of four bytes.
 */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <climits>
#include <memory>

#include "provider/LogoPixels.h"

bool decodeLogoPixels(std::span<const std::uint8_t> png, LogoPixels& pixels) {
    // stb_image takes the length as an int, so a larger span cannot be passed to it.
    if (png.empty() || png.size() > INT_MAX) {
        return false;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for three channels makes stb_image drop any alpha channel.
    constexpr int kRgb = 3;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> rgb(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, kRgb),
        &stbi_image_free);
    if (!rgb) {
        return false;
    }
    const auto columns = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    // For a width of 5: 15 bytes of pixels, rounded up to a 16-byte stride.
    const std::size_t stride = (columns * kRgb + 3) / 4 * 4;
    std::vector<std::uint8_t> bgr(stride * rows, 0);
    for (std::size_t row = 0; row < rows; ++row) {
        const stbi_uc* from = rgb.get() + row * columns * kRgb;
        std::uint8_t* to = bgr.data() + row * stride;
        for (std::size_t column = 0; column < columns; ++column, from += kRgb, to += kRgb) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    // Written only here, so every failure above leaves `pixels` as it was.
    pixels = LogoPixels{width, height, stride, std::move(bgr)};
    return true;
}
