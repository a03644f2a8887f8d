#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "provider/ResultCode.h"

// The interactive logon (or workstation unlock) the NFC tile hands to Windows, on plain types so
// the packing is the same code in both builds. KerbInteractiveUnlockLogonWindows.h adapts these
// functions to Windows' KERB_INTERACTIVE_UNLOCK_LOGON and CoTaskMemAlloc.

// One text of the logon, as Windows' UNICODE_STRING holds it: byte lengths, no terminator.
struct KerbLogonText {
    std::uint16_t length = 0;         // bytes, two per UTF-16 code unit
    std::uint16_t maximumLength = 0;  // always equal to length
    const char16_t* buffer = nullptr;
};

// The unpacked logon; its texts point at the caller's strings. The LogonId is always zero.
struct KerbUnlockLogon {
    std::int32_t messageType = 0;  // 2 interactive logon, 7 workstation unlock, 0 credential UI
    KerbLogonText logonDomainName;
    KerbLogonText userName;
    KerbLogonText password;
};

// Fills `logon` from the three texts and the provider's usage scenario (the numeric value of
// CREDENTIAL_PROVIDER_USAGE_SCENARIO). Texts are checked in the order domain, user name,
// password: a missing text gives kInvalidArgument, one of more than 32,767 code units
// kArithmeticOverflow. Logon (1) gives message type 2, unlock (2) type 7, credential UI (4)
// type 0, any other scenario kFail. `logon` is written only on success; the texts must outlive it.
std::int32_t kerbInteractiveUnlockLogonInit(std::optional<std::u16string_view> domain,
                                            std::optional<std::u16string_view> userName,
                                            std::optional<std::u16string_view> password,
                                            int usageScenario, KerbUnlockLogon& logon);

// Allocates memory for the packed logon; null when there is none.
using KerbAllocate = void* (*)(std::size_t size);

// Packs `logon` into one buffer from `allocate`: the 64-byte header of the 64-bit
// KERB_INTERACTIVE_UNLOCK_LOGON (unused padding zeroed, each text's Buffer holding its byte
// offset from the start of the buffer, LogonId zero), then domain, user name and password
// back to back without terminators. On success `buffer` and `size` (64 + the three lengths)
// are written and the caller owns the buffer; it holds the password, so whoever frees it wipes
// it first. A failed allocation gives kOutOfMemory and writes nothing.
std::int32_t kerbInteractiveUnlockLogonPack(const KerbUnlockLogon& logon, KerbAllocate allocate,
                                            std::uint8_t*& buffer, std::uint32_t& size);
