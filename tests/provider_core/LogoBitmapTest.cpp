/*
 * Tests createLogoBitmap, which turns PNG bytes into an HBITMAP. Each bitmap is read back through
 * GetDIBits as top-down 24-bit rows. Those rows are checked against known logo probe colours,
 * against decodeLogoPixels' output for the same file, and against a small fixture whose rows need
 * padding. Bytes that are not an image give a null bitmap and a logged error.
 */
#include "provider/LogoBitmap.h"

#include <gtest/gtest.h>

#include "provider/LogoPixels.h"
#include "provider/ResourceStore.h"
#include "tests/provider_core/ProviderCoreFixtures.h"

namespace {

using namespace ProviderCoreFixtures;

// Owns a bitmap as its receiver (LogonUI) would.
struct BitmapOwner {
    HBITMAP bitmap;
    // Deletes the GDI object when the owner goes out of scope, so each test releases its bitmap.
    ~BitmapOwner() {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
    }
};

// Reads the bitmap back as 24-bit rows from the top, padded to four bytes.
std::vector<std::uint8_t> topDownPixels(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for rows from the top down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Each row of three-byte pixels is rounded up to four bytes: width 3 gives (9 + 3) / 4 * 4 =
    // 12, and width 400 gives 1200.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // The 0xEE fill makes any byte GetDIBits did not write stand out.
    std::vector<std::uint8_t> pixels(stride * static_cast<size_t>(height), 0xEE);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(rows, height);
    return pixels;
}

TEST(LogoBitmapTest, MakesTheLogoBitmapTopDown) {
    const BitmapOwner owner{createLogoBitmap(readResource("Resources/NfcLogo.png"))};
    ASSERT_NE(owner.bitmap, nullptr);
    BITMAP bitmap{};
    ASSERT_EQ(GetObjectW(owner.bitmap, sizeof(bitmap), &bitmap), static_cast<int>(sizeof(bitmap)));
    EXPECT_EQ(bitmap.bmWidth, 400);
    EXPECT_EQ(bitmap.bmHeight, 401);

    const auto pixels = topDownPixels(owner.bitmap, 400, 401);
    for (const auto& probe : kLogoProbes) {
        const auto* expected = probe.white ? kLogoWhite : kLogoBlue;
        // 1200 is the stride of the 400-pixel-wide logo.
        const auto at = pixels.begin() + probe.y * 1200 + probe.x * 3;
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + 3), std::vector<std::uint8_t>(expected, expected + 3))
            << probe.x << "," << probe.y;
    }
    LogoPixels decoded;
    ASSERT_TRUE(decodeLogoPixels(readResource("Resources/NfcLogo.png"), decoded));
    // The bitmap matches the decoder's buffer byte for byte, padding included.
    EXPECT_TRUE(pixels == decoded.bgr);
}

TEST(LogoBitmapTest, KeepsRowsAndColoursOfAnUnevenImage) {
    // The logo is symmetric top to bottom; this image shows a flip, and its 9-byte rows need padding.
    const BitmapOwner owner{createLogoBitmap(kThreeByTwoPng)};
    ASSERT_NE(owner.bitmap, nullptr);
    EXPECT_EQ(topDownPixels(owner.bitmap, 3, 2), kThreeByTwoBgr);
}

TEST(LogoBitmapTest, BytesThatAreNoImageGiveNoBitmap) {
    const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    testing::internal::CaptureStdout();
    EXPECT_EQ(createLogoBitmap(garbage), nullptr);
    // The failure is reported on stdout, which is captured here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] Unable to decode NFC logo\n");
}

}  // namespace
