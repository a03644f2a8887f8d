/*
 * Checks CardCipher's AES-256-GCM seal and open against four published vectors, then flips one bit
 * of each input in turn and expects open to fail with no output line and an empty result. It also
 * expects each wrong key, nonce or data size to give the same single error line, and two
 * randomBytes draws to differ and not be all zero.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "service/cards/CardCipher.h"
#include "tests/cards/CardTestSupport.h"

namespace {

using cardtest::fromHex;
using cardtest::stdoutOf;

// AES-256 cases with 96-bit nonces from the published GCM test vectors (McGrew and Viega, "The
// Galois/Counter Mode of Operation", test cases 13 to 16; also in NIST's gcmEncryptExtIV256).
struct Vector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* associated;
    const char* plain;
    // The tag is 16 bytes, so this is always 32 hex digits longer than plain: case 13 holds the
    // tag alone.
    const char* sealed;  // ciphertext, then tag
};
// Adjacent string literals are joined, so a value broken over lines, such as the lone "5" and "3",
// is still one hex string.
const Vector kVectors[] = {
    {"case 13: nothing to encrypt", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14: one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15: four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5"
     "aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "3"
     "93ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    {"case 16: associated data, part block",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5"
     "aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "3"
     "93ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(CardCipher, SealsAndOpensThePublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        // seal must fill this from empty; the comparison with the published bytes also checks that
        // nothing is left before the ciphertext.
        SecureBytes sealed;
        ASSERT_TRUE(CardCipher::seal(fromHex(v.key), fromHex(v.nonce), fromHex(v.associated),
                                     fromHex(v.plain), sealed));
        EXPECT_EQ(sealed, fromHex(v.sealed));
        // The stray 0xEE makes the equality check prove that open replaces the output rather than
        // appending to it; in case 13 it must end up empty.
        SecureBytes plain{0xEE};
        ASSERT_TRUE(CardCipher::open(fromHex(v.key), fromHex(v.nonce), fromHex(v.associated),
                                     fromHex(v.sealed), plain));
        EXPECT_EQ(plain, fromHex(v.plain));
    }
}

// Any changed bit of key, nonce, associated data, ciphertext or tag fails the tag, silently:
// the caller logs what the fault means. A message with nothing to decrypt has its tag checked too.
TEST(CardCipher, RefusesEveryChangedPart) {
    enum Part { kKey, kNonce, kAssociated, kCiphertext, kTag };
    // Indices fit case 16, whose sealed text is 60 ciphertext bytes (0 to 59) then the tag (60 to
    // 75), with a 32-byte key and 20 bytes of associated data; case 13's sealed text is only the
    // tag, bytes 0 to 15.
    const struct {
        const char* name;
        const Vector& v;
        Part part;
        std::size_t index;
    } cases[] = {
        {"key", kVectors[3], kKey, 31},
        {"nonce", kVectors[3], kNonce, 0},
        {"associated data", kVectors[3], kAssociated, 19},
        {"ciphertext", kVectors[3], kCiphertext, 0},
        {"last ciphertext byte", kVectors[3], kCiphertext, 59},
        {"tag", kVectors[3], kTag, 60},
        {"last tag byte", kVectors[3], kTag, 75},
        {"tag of an empty message", kVectors[0], kTag, 0},
        {"last tag byte of an empty message", kVectors[0], kTag, 15},
        {"key of an empty message", kVectors[0], kKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector& v = c.v;
        SecureBytes key = fromHex(v.key);
        SecureBytes nonce = fromHex(v.nonce);
        SecureBytes associated = fromHex(v.associated);
        SecureBytes sealed = fromHex(v.sealed);
        // Ciphertext and tag both live in sealed, so those two parts differ only by the index the
        // case gives.
        SecureBytes& changed = c.part == kKey          ? key
                               : c.part == kNonce      ? nonce
                               : c.part == kAssociated ? associated
                                                       : sealed;
        // at() throws on an index past the end, so a table entry with a wrong index fails the test
        // instead of writing outside the buffer.
        changed.at(c.index) ^= 0x01;
        SecureBytes plain{0xEE};
        bool opened = true;
        // An empty capture means open prints nothing when the tag fails.
        EXPECT_EQ(stdoutOf([&] { opened = CardCipher::open(key, nonce, associated, sealed, plain); }), "");
        EXPECT_FALSE(opened);
        // An emptied output shows that a failed open leaves no decrypted bytes behind.
        EXPECT_TRUE(plain.empty());
    }
}

TEST(CardCipher, RefusesWrongSizesWithOneLine) {
    const std::string line = "[E] AES-GCM: wrong key, nonce or data size\n";
    const SecureBytes key(32, 1);
    const SecureBytes nonce(12, 2);
    const SecureBytes data(16, 3);
    SecureBytes out;
    // In turn: a 31-byte key, a 16-byte nonce, a 16-byte key (too short for AES-256), and sealed
    // data of 15 bytes, shorter than a tag.
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardCipher::seal(SecureBytes(31, 1), nonce, {}, data, out)); }),
              line);
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardCipher::seal(key, SecureBytes(16, 2), {}, data, out)); }),
              line);
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardCipher::open(SecureBytes(16, 1), nonce, {}, data, out)); }),
              line);
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(CardCipher::open(key, nonce, {}, SecureBytes(15, 3), out)); }),
              line);
}

TEST(CardCipher, RandomBytesAreFreshEachTime) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(CardCipher::randomBytes(first));
    ASSERT_TRUE(CardCipher::randomBytes(second));
    EXPECT_NE(first, second);
    // Catches a source that leaves the buffer untouched, which the inequality above would miss
    // only if both stayed zero.
    EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
