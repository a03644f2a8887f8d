#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ProviderCoreFixtures {

// A 3 x 2 RGBA PNG: top row red, green, blue; bottom row white, black and half-transparent
// yellow. Not symmetric, and its rows (9 bytes of BGR) need padding in a bitmap.
inline constexpr std::uint8_t kThreeByTwoPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
    0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00, 0x00, 0x00,
    0x1a, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x0c, 0x19, 0xfe, 0x03, 0x49, 0x20, 0x60, 0x00, 0xb1, 0xfe, 0x33,
    0x34, 0x00, 0x00, 0xa7, 0xf2, 0x0d, 0x74, 0x2c, 0x55, 0x9b, 0xdf, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Its pixels as a top-down 24-bit bitmap: blue, green, red, rows padded to 12 bytes. The alpha
// channel is dropped, so the yellow stays full yellow.
inline const std::vector<std::uint8_t> kThreeByTwoBgr = {
    0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,
    255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0,
};

// The logo's background blue and its arcs' white, as blue, green, red.
inline constexpr std::uint8_t kLogoBlue[3] = {183, 87, 0};
inline constexpr std::uint8_t kLogoWhite[3] = {255, 255, 255};

struct LogoProbe {
    int x;
    int y;
    bool white;
};
// Corners are background; the arcs open to the right of a centre at x 96, y 200.5, so (132, 200)
// and (184, 200) lie on arcs while (215, 200), the mirror of (184, 200), and the centre do not.
inline constexpr LogoProbe kLogoProbes[] = {
    {0, 0, false},   {399, 0, false},   {0, 400, false},  {399, 400, false},
    {132, 200, true}, {184, 200, true}, {215, 200, false}, {96, 200, false},
};

// The packed interactive logon for domain ".", user "alice" and password "P@ssw0rd": the
// 64-byte header, then the texts as UTF-16LE.
inline const std::u16string_view kExamplePassword = u"P@ssw0rd";
inline std::vector<std::uint8_t> examplePackedLogon() {
    std::vector<std::uint8_t> bytes = {
        0x02, 0, 0, 0, 0, 0, 0, 0,        // MessageType 2, padding
        0x02, 0, 0x02, 0, 0, 0, 0, 0,     // domain: 2 bytes
        64, 0, 0, 0, 0, 0, 0, 0,          //   at 64
        0x0a, 0, 0x0a, 0, 0, 0, 0, 0,     // user name: 10 bytes
        66, 0, 0, 0, 0, 0, 0, 0,          //   at 66
        0x10, 0, 0x10, 0, 0, 0, 0, 0,     // password: 16 bytes
        76, 0, 0, 0, 0, 0, 0, 0,          //   at 76
        0, 0, 0, 0, 0, 0, 0, 0,           // LogonId
    };
    for (const std::u16string_view text : {std::u16string_view(u"."), std::u16string_view(u"alice"),
                                           kExamplePassword}) {
        for (const char16_t unit : text) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    return bytes;
}

}  // namespace ProviderCoreFixtures
