#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/WipingAllocator.h"

namespace cardtest {

inline SecureBytes fromHex(std::string_view hex) {
    SecureBytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

inline SecureBytes bytesOf(std::string_view text) {
    return SecureBytes(text.begin(), text.end());
}

// What the logger (and anything else) printed on standard output while `action` ran.
template <typename Action>
std::string stdoutOf(Action action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// The key of the fixture card below: bytes 0 to 31.
inline SecureBytes fixtureKey() {
    SecureBytes key;
    for (std::uint8_t i = 0; i < 32; ++i) {
        key.push_back(i);
    }
    return key;
}

// Made with Python's `cryptography` (AESGCM) under fixtureKey(), nonce a0 a1 ... ab, for
// {"u":"CORP/alice","p":"Tulip-7-Garden"}.
inline constexpr std::string_view kFixtureCard =
    "V2:oKGio6SlpqeoqaqrnToJD3/pQfAwNaiyaxOju1KAe2CwjWA46WJP9lKcWEazBCOawQAui9ioIeYT97dJ2JEhr5xOOg==";
inline constexpr std::string_view kFixtureJson = R"({"u":"CORP/alice","p":"Tulip-7-Garden"})";
// A legacy card for {"u":"alice","p":"secret"}, made with OpenSSL's DES.
inline constexpr std::string_view kLegacyCard = "N2wDlAYt5yccYKQCQAfh/i/SfXGOZNf+h1Mk6SvYYQM=";
inline constexpr std::string_view kLegacyJson = R"({"u":"alice","p":"secret"})";

}  // namespace cardtest
