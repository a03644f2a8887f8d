/*
 * Tests decodeLogoPixels, which fills a LogoPixels with the width, height, row stride and BGR
 * bytes of a PNG. Rows stay in top-to-bottom order, red and blue are swapped, and each row is
 * padded to a multiple of four bytes. Input that does not decode gives false and leaves the output
 * untouched.
 */
#include "provider/LogoPixels.h"

#include <gtest/gtest.h>

#include "provider/ResourceStore.h"
#include "tests/provider_core/ProviderCoreFixtures.h"

namespace {

using namespace ProviderCoreFixtures;

std::vector<std::uint8_t> pixelAt(const LogoPixels& pixels, int x, int y) {
    // A pixel starts at y * stride + x * 3.
    const auto at = pixels.bgr.begin() + static_cast<std::ptrdiff_t>(y * pixels.stride + x * 3);
    return {at, at + 3};
}

TEST(LogoPixelsTest, DecodesTheEmbeddedLogo) {
    LogoPixels pixels;
    ASSERT_TRUE(decodeLogoPixels(readResource("Resources/NfcLogo.png"), pixels));
    EXPECT_EQ(pixels.width, 400);
    EXPECT_EQ(pixels.height, 401);
    // 400 * 3 = 1200 is already a multiple of four, so these rows need no padding.
    EXPECT_EQ(pixels.stride, 1200u);
    ASSERT_EQ(pixels.bgr.size(), 1200u * 401);
    for (const auto& probe : kLogoProbes) {
        const auto* expected = probe.white ? kLogoWhite : kLogoBlue;
        EXPECT_EQ(pixelAt(pixels, probe.x, probe.y), std::vector<std::uint8_t>(expected, expected + 3))
            << probe.x << "," << probe.y;
    }
}

TEST(LogoPixelsTest, KeepsRowOrderSwapsRedAndBlueAndPadsRows) {
    LogoPixels pixels;
    ASSERT_TRUE(decodeLogoPixels(kThreeByTwoPng, pixels));
    EXPECT_EQ(pixels.width, 3);
    EXPECT_EQ(pixels.height, 2);
    // Three pixels make 9 bytes, padded to 12.
    EXPECT_EQ(pixels.stride, 12u);
    EXPECT_EQ(pixels.bgr, kThreeByTwoBgr);
}

TEST(LogoPixelsTest, RejectsBytesThatAreNoImage) {
    const auto logo = readResource("Resources/NfcLogo.png");
    // The cases are empty input, bytes that are not a PNG, and the real logo cut off after 100
    // bytes.
    const std::vector<std::uint8_t> cases[] = {
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
        std::vector<std::uint8_t>(logo.begin(), logo.begin() + 100),
    };
    for (const auto& bytes : cases) {
        LogoPixels pixels;
        // The width of 7 is a marker that shows whether a failed decode wrote anything.
        pixels.width = 7;
        EXPECT_FALSE(decodeLogoPixels(bytes, pixels)) << bytes.size();
        EXPECT_EQ(pixels.width, 7) << bytes.size();
    }
}

}  // namespace
