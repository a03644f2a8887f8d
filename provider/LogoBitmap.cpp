#include "provider/LogoBitmap.h"

#include <algorithm>
#include <cstring>

#include "shared/Log.h"

HBITMAP createLogoBitmap(std::span<const std::uint8_t> png) {
    LogoPixels pixels;
    if (!decodeLogoPixels(png, pixels)) {
        Log::error("Unable to decode NFC logo");
        return nullptr;
    }
    return createLogoBitmap(pixels);
}

HBITMAP createLogoBitmap(const LogoPixels& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pixels.width;
    info.bmiHeader.biHeight = -pixels.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // A section in the pixels' own layout: making it is a copy, with no conversion to the screen's
    // format on LogonUI's thread, and no device context is needed.
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
        Log::error("Unable to create NFC logo bitmap: %lu", GetLastError());
        return nullptr;
    }
    const std::size_t size = pixels.stride * static_cast<std::size_t>(pixels.height);
    std::memcpy(bits, pixels.bgr.data(), std::min(pixels.bgr.size(), size));
    return bitmap;
}
