#include "provider/LogoBitmap.h"

#include "shared/Log.h"

namespace {

// Releases the screen's device context when dropped.
class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_ != nullptr) {
            ReleaseDC(nullptr, dc_);
        }
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

}  // namespace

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
    const ScreenDc screen;
    HBITMAP bitmap = CreateDIBitmap(screen.get(), &info.bmiHeader, CBM_INIT, pixels.bgr.data(), &info,
                                    DIB_RGB_COLORS);
    if (bitmap == nullptr) {
        Log::error("Unable to create NFC logo bitmap: %lu", GetLastError());
    }
    return bitmap;
}
