/*
 * Fetches the tag's UID with the reader's GET DATA command and formats it as colon-separated hex
 * bytes.
 */
#include "service/nfc/TagUid.h"

#include <array>
#include <cstdio>

namespace TagUid {

bool read(ApduChannel& channel, std::vector<std::uint8_t>& uid) {
    static constexpr std::array<std::uint8_t, 5> kGetUid{0xFF, 0xCA, 0x00, 0x00, 0x00};
    ApduResponse response;
    // An empty answer counts as a failure, so true always comes with at least one UID byte.
    if (!channel.transmit(kGetUid, response) || !response.succeeded() || response.data.empty()) {
        return false;
    }
    uid.assign(response.data.begin(), response.data.end());
    return true;
}

std::string describe(const std::vector<std::uint8_t>& uid) {
    std::string text = std::to_string(uid.size()) + "-byte UID ";
    for (std::size_t index = 0; index < uid.size(); ++index) {
        char hex[4];
        // Four chars hold a colon, two hex digits and the null; only the first byte is written
        // without a colon.
        std::snprintf(hex, sizeof(hex), index == 0 ? "%02X" : ":%02X", uid[index]);
        text += hex;
    }
    return text;
}

}  // namespace TagUid
