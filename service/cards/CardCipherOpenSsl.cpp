/*
 * Implements CardCipher with OpenSSL's EVP interface. seal and open check sizes with sizesFit,
 * then build a fresh context through start. seal encrypts, finalises and then reads the tag, while
 * open sets the expected tag and lets the final call verify it. The Context unique_ptr frees each
 * context on every return path.
 */
#include "service/cards/CardCipher.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "shared/Log.h"

namespace CardCipher {

namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
// EVP_CIPHER_CTX_free also clears the key schedule the context holds.
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

bool sizesFit(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> associated, std::size_t data) {
    // EVP lengths are int, so larger spans could not pass the casts below; key and nonce must have
    // the exact sizes GCM is set up for.
    return key.size() == kKeySize && nonce.size() == kNonceSize && associated.size() <= INT_MAX &&
           data <= INT_MAX;
}

// Starts a context for one message: key, nonce and the associated data.
Context start(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> associated) {
    Context context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The nonce length is set after the cipher is chosen and before the key and nonce are loaded.
    // Associated data goes in through an update with a null output buffer, and empty associated
    // data is skipped.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) !=
            1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1 ||
        (!associated.empty() && EVP_CipherUpdate(context.get(), nullptr, &written, associated.data(),
                                                 static_cast<int>(associated.size())) != 1)) {
        return nullptr;
    }
    return context;
}

}  // namespace

bool seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
          SecureBytes& sealed) {
    if (!sizesFit(key, nonce, associated, plain.size())) {
        Log::error("AES-GCM: wrong key, nonce or data size");
        return false;
    }
    const Context context = start(true, key, nonce, associated);
    // out holds ciphertext as long as the plaintext, then the tag: with 20 plain bytes, bytes 0-19
    // are ciphertext and 20-35 the tag.
    SecureBytes out(plain.size() + kTagSize);
    int written = 0;
    int finished = 0;
    // GCM's final step writes no bytes, so out.data() + written stays at the end of the
    // ciphertext; the tag exists only after that call.
    if (!context ||
        (!plain.empty() && EVP_EncryptUpdate(context.get(), out.data(), &written, plain.data(),
                                             static_cast<int>(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &finished) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + plain.size()) != 1) {
        Log::error("AES-GCM: OpenSSL failed to encrypt");
        return false;
    }
    sealed = std::move(out);
    return true;
}

bool open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
          SecureBytes& plain) {
    plain.clear();
    // Fewer bytes than a tag cannot be a sealed message; the whole sealed length is checked, which
    // also bounds the ciphertext part.
    if (sealed.size() < kTagSize || !sizesFit(key, nonce, associated, sealed.size())) {
        Log::error("AES-GCM: wrong key, nonce or data size");
        return false;
    }
    const std::size_t length = sealed.size() - kTagSize;
    const Context context = start(false, key, nonce, associated);
    // OpenSSL's tag setter takes a non-const pointer but only reads.
    std::uint8_t tag[kTagSize];
    std::copy_n(sealed.data() + length, kTagSize, tag);
    SecureBytes out(length);
    int written = 0;
    if (!context ||
        (length > 0 && EVP_DecryptUpdate(context.get(), out.data(), &written, sealed.data(),
                                         static_cast<int>(length)) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
        Log::error("AES-GCM: OpenSSL failed to decrypt");
        return false;
    }
    int finished = 0;
    // The tag is checked here; on a mismatch the decrypted bytes in `out` are wiped with it.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + written, &finished) != 1) {
        return false;
    }
    plain = std::move(out);
    return true;
}

bool randomBytes(std::span<std::uint8_t> bytes) {
    // RAND_bytes takes an int length, so larger spans are refused with the same log line.
    if (bytes.size() > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        Log::error("OpenSSL's random generator failed");
        return false;
    }
    return true;
}

}  // namespace CardCipher
