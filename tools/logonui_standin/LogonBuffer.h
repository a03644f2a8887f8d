#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a packed logon (the 64-bit KERB_INTERACTIVE_UNLOCK_LOGON with its texts as offsets, as
// GetSerialization hands it out) says, read without trusting its offsets. The password is never
// copied out: only its length in characters is.
struct LogonBuffer {
    bool valid = false;
    std::string problem;  // why it is not valid
    std::uint32_t messageType = 0;
    std::wstring domain;
    std::wstring userName;
    std::size_t passwordLength = 0;
};

LogonBuffer unpackLogon(const std::uint8_t* buffer, std::size_t size);
