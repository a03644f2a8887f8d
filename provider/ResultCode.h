#pragma once

#include <cstdint>

// HRESULT values returned by the provider code that builds without Windows. They equal Windows'
// own codes, so the Windows adapters hand them on unchanged.
namespace ResultCode {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);          // E_FAIL
inline constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);  // E_INVALIDARG
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000E);    // E_OUTOFMEMORY
// HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW)
inline constexpr std::int32_t kArithmeticOverflow = static_cast<std::int32_t>(0x80070216);

}  // namespace ResultCode
