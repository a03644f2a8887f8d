#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/WipingAllocator.h"

// AES-256-GCM and the system's random generator, from the platform's crypto library: CNG on
// Windows (CardCipherWindows.cpp), OpenSSL's EVP natively (CardCipherOpenSsl.cpp). Stateless;
// callable from any thread. Nothing here logs key or data.
namespace CardCipher {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Encrypts `plain` and authenticates it with `associated`; `sealed` receives the ciphertext
// followed by the 16-byte tag. False (one log line) when a size is wrong or the library fails.
bool seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain, SecureBytes& sealed);

// The reverse of seal: `sealed` is ciphertext followed by tag. False when the tag does not verify
// (no log line: the caller names the fault) or the library fails (one log line); `plain` is then
// left empty.
bool open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed, SecureBytes& plain);

// Fills `bytes` from the system's cryptographic random generator. False (one log line) on failure.
bool randomBytes(std::span<std::uint8_t> bytes);

}  // namespace CardCipher
