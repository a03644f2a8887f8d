/*
 * Implements CardCipher with the Windows CNG functions. Each seal or open opens an AES provider in
 * GCM mode and creates a key from the secret through makeKey. AlgorithmHandle and KeyHandle
 * release both on every return. modeInfo carries the nonce, the associated data and the tag buffer
 * into BCryptEncrypt or BCryptDecrypt.
 */
#include "service/cards/CardCipher.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "shared/Log.h"

namespace CardCipher {

namespace {

constexpr NTSTATUS kTagMismatch = static_cast<NTSTATUS>(0xC000A002L);  // STATUS_AUTH_TAG_MISMATCH

// Owns an opened algorithm provider.
class AlgorithmHandle {
  public:
    AlgorithmHandle() = default;
    ~AlgorithmHandle() {
        if (handle_ != nullptr) {
            BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }
    // put passes the handle's address to the CNG call that opens the provider or creates the key.
    BCRYPT_ALG_HANDLE* put() { return &handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns a key object; destroying it lets CNG clear the key schedule it allocated.
class KeyHandle {
  public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (handle_ != nullptr) {
            BCryptDestroyKey(handle_);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    BCRYPT_KEY_HANDLE get() const { return handle_; }
    BCRYPT_KEY_HANDLE* put() { return &handle_; }

  private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

bool sizesFit(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> associated, std::size_t data) {
    // CNG lengths are ULONG, and key and nonce must have the exact sizes GCM is set up for.
    return key.size() == kKeySize && nonce.size() == kNonceSize && associated.size() <= ULONG_MAX &&
           data <= ULONG_MAX;
}

// An AES key in GCM mode. CNG takes non-const pointers for input it only reads.
NTSTATUS makeKey(AlgorithmHandle& algorithm, KeyHandle& key, std::span<const std::uint8_t> secret) {
    NTSTATUS status = BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(status)) {
        // sizeof on the wide literal gives its size in bytes, terminating null included.
        status = BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE,
                                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                   sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    }
    if (BCRYPT_SUCCESS(status)) {
        // With no key-object buffer given, CNG allocates the key object itself, and
        // BCryptDestroyKey in KeyHandle frees it.
        status = BCryptGenerateSymmetricKey(algorithm.get(), key.put(), nullptr, 0,
                                            const_cast<PUCHAR>(secret.data()),
                                            static_cast<ULONG>(secret.size()), 0);
    }
    return status;
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> associated, std::uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    // The macro zeroes the structure and fills in its size and version, so only the nonce, the
    // associated data and the tag are set below.
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce.data());
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = associated.empty() ? nullptr : const_cast<PUCHAR>(associated.data());
    info.cbAuthData = static_cast<ULONG>(associated.size());
    // BCryptEncrypt writes the computed tag into this buffer; BCryptDecrypt reads the expected tag
    // from it.
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kTagSize);
    return info;
}

}  // namespace

bool seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
          SecureBytes& sealed) {
    if (!sizesFit(key, nonce, associated, plain.size())) {
        Log::error("AES-GCM: wrong key, nonce or data size");
        return false;
    }
    AlgorithmHandle algorithm;
    KeyHandle keyHandle;
    NTSTATUS status = makeKey(algorithm, keyHandle, key);
    // out holds the ciphertext, then the tag, and modeInfo points the tag buffer at its last 16
    // bytes so that one buffer receives both: with 20 plain bytes, out has 36 bytes and the tag
    // starts at byte 20.
    SecureBytes out(plain.size() + kTagSize);
    if (BCRYPT_SUCCESS(status)) {
        auto info = modeInfo(nonce, associated, out.data() + plain.size());
        ULONG written = 0;
        // An empty plaintext passes null data buffers, and the tag is still computed over the
        // nonce and the associated data.
        status = BCryptEncrypt(keyHandle.get(), plain.empty() ? nullptr : const_cast<PUCHAR>(plain.data()),
                               static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                               plain.empty() ? nullptr : out.data(), static_cast<ULONG>(plain.size()),
                               &written, 0);
    }
    if (!BCRYPT_SUCCESS(status)) {
        Log::error("AES-GCM: CNG failed to encrypt: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    sealed = std::move(out);
    return true;
}

bool open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
          SecureBytes& plain) {
    plain.clear();
    if (sealed.size() < kTagSize || !sizesFit(key, nonce, associated, sealed.size())) {
        Log::error("AES-GCM: wrong key, nonce or data size");
        return false;
    }
    const std::size_t length = sealed.size() - kTagSize;
    if (length == 0) {
        // Wine's BCryptDecrypt does not check the tag when there is nothing to decrypt (measured:
        // any tag passed), so the tag of an empty message is computed and compared here.
        SecureBytes expected;
        // Sealing nothing with the same key, nonce and associated data yields just the 16-byte tag
        // an empty message must carry.
        if (!seal(key, nonce, associated, {}, expected)) {
            return false;
        }
        // The byte differences are ORed over all 16 bytes instead of stopping at the first
        // mismatch, so the time taken does not show where the tags differ.
        unsigned char difference = 0;
        for (std::size_t i = 0; i < kTagSize; ++i) {
            difference |= static_cast<unsigned char>(expected[i] ^ sealed[i]);
        }
        return difference == 0;
    }
    AlgorithmHandle algorithm;
    KeyHandle keyHandle;
    NTSTATUS status = makeKey(algorithm, keyHandle, key);
    SecureBytes out(length);
    if (BCRYPT_SUCCESS(status)) {
        // The tag is the last 16 bytes of sealed; CNG only reads it here.
        auto info = modeInfo(nonce, associated, const_cast<PUCHAR>(sealed.data() + length));
        ULONG written = 0;
        status = BCryptDecrypt(keyHandle.get(), const_cast<PUCHAR>(sealed.data()), static_cast<ULONG>(length),
                               &info, nullptr, 0, out.data(), static_cast<ULONG>(length), &written, 0);
    }
    // A mismatch returns false without a log line; any other failing status is logged below.
    if (status == kTagMismatch) {
        return false;
    }
    if (!BCRYPT_SUCCESS(status)) {
        Log::error("AES-GCM: CNG failed to decrypt: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    plain = std::move(out);
    return true;
}

bool randomBytes(std::span<std::uint8_t> bytes) {
    // Lengths beyond ULONG become an invalid-parameter status so they take the same logged failure
    // path; the system-preferred generator needs no algorithm handle.
    const NTSTATUS status = bytes.size() > ULONG_MAX
                                ? static_cast<NTSTATUS>(0xC000000DL)  // STATUS_INVALID_PARAMETER
                                : BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        Log::error("CNG's random generator failed: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

}  // namespace CardCipher
