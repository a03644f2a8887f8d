/*
 * Handles legacy card payloads. Credential JSON {"u":...,"p":...} is padded, encrypted with single
 * DES one 8-byte block at a time under a key cut from a built-in pass phrase, and base64-encoded.
 * decryptPayload runs the same path backwards, using a lenient base64 decoder. makePayload and
 * generatePayload build a payload from a user and password, and parseCredentialJson reads the two
 * strings back out of the decrypted JSON. makePayload wipes its std::string copies by hand.
 */
#include "service/cards/PayloadCodec.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string_view>

#include "service/cards/Base64Alphabet.h"
#include "service/cards/SecureJson.h"
#include "service/cards/StrictBase64.h"
#include "shared/Log.h"
#include "shared/WipingAllocator.h"

namespace PayloadCodec {

namespace {

// Built into every card writer and reader of the system; the DES key is cut out of it.
constexpr std::string_view kPassPhrase = "Trvaka Cdqkzcu Ffcodb Sttlvfgwjcj";
// The DES key is the eight characters of kPassPhrase that start at this offset.
constexpr std::size_t kKeyOffset = 10;

// Every payload's decrypted length is a multiple of this DES block size.
constexpr std::size_t kBlockSize = 8;

// Appends the first `count` of the three bytes that four alphabet positions stand for.
template <class Bytes>
void appendGroup(Bytes& bytes, const unsigned (&group)[4], std::size_t count) {
    // Four 6-bit positions make 24 bits. For example, "TWFu" has positions 19, 22, 5 and 46 and
    // gives 0x4D, 0x61 and 0x6E.
    const std::uint8_t decoded[3] = {
        static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4)),
        static_cast<std::uint8_t>(((group[1] & 0x0FU) << 4) | (group[2] >> 2)),
        static_cast<std::uint8_t>(((group[2] & 0x03U) << 6) | group[3]),
    };
    // count is 3 for a full group, and 1 or 2 for a short tail.
    bytes.insert(bytes.end(), decoded, decoded + count);
}

// Appends `value` as the inside of a JSON string: quote, backslash and control characters are
// escaped, every other byte (UTF-8 included) is kept as it is.
template <class Text>
void appendJsonString(Text& json, std::string_view value) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    for (const char c : value) {
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\b':
                json += "\\b";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                if (const auto byte = static_cast<unsigned char>(c); byte < 0x20) {
                    json += "\\u00";
                    json += kHexDigits[byte >> 4];
                    json += kHexDigits[byte & 0x0F];
                } else {
                    json += c;
                }
        }
    }
}

// Clears text that held a password before its memory is given back.
void wipe(std::string& text) {
    // Writes go through volatile so they are not dropped as dead stores before the string frees
    // its memory.
    volatile char* data = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        data[i] = '\0';
    }
}

}  // namespace

namespace {

// Lenient decoding: the first character indexOf rejects ends the input, and everything after it is
// ignored. A tail of n positions gives n-1 bytes, so "TWE" gives two bytes and a single leftover
// position gives none.
template <class Bytes>
Bytes decodeBase64(std::string_view text) {
    Bytes bytes;
    // Reserves room for all full groups plus a tail of up to two bytes.
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned group[4] = {};
    std::size_t count = 0;
    for (const char c : text) {
        const int index = Base64Alphabet::indexOf(c);
        if (index < 0) {
            break;
        }
        group[count++] = static_cast<unsigned>(index);
        if (count == 4) {
            appendGroup(bytes, group, 3);
            count = 0;
        }
    }
    if (count > 0) {
        // Unused positions are zeroed so that the previous group's values do not leak into the
        // tail bytes.
        std::fill(group + count, group + 4, 0U);
        appendGroup(bytes, group, count - 1);
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> base64Decode(const std::string& text) {
    return decodeBase64<std::vector<std::uint8_t>>(text);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    // Encoding is the same in both codecs; only decoding is lenient here.
    const SecureString text = StrictBase64::encode(bytes);
    return std::string(text.view());
}

// The schedule is rebuilt from the pass phrase on every encrypt or decrypt call.
Des::KeySchedule makeKeySchedule() {
    Des::Key key{};
    std::copy_n(kPassPhrase.begin() + kKeyOffset, key.size(), key.begin());
    return Des::makeKeySchedule(key);
}

bool decryptPayload(std::string_view payload, std::string& json) {
    // The card text as bytes: with the key in this program, as good as the password.
    const auto cipher = decodeBase64<SecureBytes>(payload);
    // The length is checked before emptiness, so an empty or wholly rejected text fails with no
    // log line.
    if (cipher.size() % kBlockSize != 0) {
        Log::error("Invalid DES data length: Not a multiple of 8");
        return false;
    }
    if (cipher.empty()) {
        return false;
    }
    const Des::KeySchedule schedule = makeKeySchedule();
    std::string plain(cipher.size(), '\0');
    for (std::size_t offset = 0; offset < cipher.size(); offset += kBlockSize) {
        Des::Block block{};
        std::copy_n(cipher.begin() + static_cast<std::ptrdiff_t>(offset), kBlockSize, block.begin());
        const Des::Block clear = Des::decryptBlock(block, schedule);
        std::copy(clear.begin(), clear.end(), plain.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // PKCS #5: the last byte counts the padding bytes. Any other value means no padding.
    const auto padding = static_cast<unsigned char>(plain.back());
    // Only the last byte is examined. A 16-byte plain text ending in 0x03 is cut to 13 bytes
    // whatever the bytes before it hold, and a last byte of 0 or above 8 leaves all 16 bytes.
    if (padding >= 1 && padding <= kBlockSize) {
        plain.resize(plain.size() - padding);
    }
    json = std::move(plain);
    return true;
}

bool encryptPayload(const std::string& json, std::string& payload) {
    // The padding is always 1 to 8 bytes. 13 bytes of JSON get three bytes of 0x03, and 16 bytes
    // get a whole block of 0x08, so decryption always finds padding to strip.
    const std::size_t padding = kBlockSize - json.size() % kBlockSize;
    SecureBytes data;
    data.reserve(json.size() + padding);
    data.assign(json.begin(), json.end());
    data.insert(data.end(), padding, static_cast<std::uint8_t>(padding));
    // Encrypted in place, so no copy of the plain text outlives the call.
    const Des::KeySchedule schedule = makeKeySchedule();
    for (std::size_t offset = 0; offset < data.size(); offset += kBlockSize) {
        const auto position = data.begin() + static_cast<std::ptrdiff_t>(offset);
        Des::Block block{};
        std::copy_n(position, kBlockSize, block.begin());
        const Des::Block cipher = Des::encryptBlock(block, schedule);
        std::copy(cipher.begin(), cipher.end(), position);
    }
    // This function never fails; it always returns true.
    payload = base64Encode(data);
    return true;
}

namespace {

template <class Text>
bool parseCredentialJsonInto(std::string_view json, Text& user, Text& password) {
    // get_ref below reads the members as SecureJsonText, the string type of SecureJson.
    SecureJson root;
    try {
        parseSecureJson(json, root);
    } catch (const nlohmann::json::exception&) {
        Log::error("Failed to parse credential data");
        return false;
    }
    // Each shape failure logs its own line, and user and password stay untouched on every failure.
    if (!root.is_object()) {
        Log::error("Invalid root data format");
        return false;
    }
    const auto userMember = root.find("u");
    if (userMember == root.end()) {
        Log::error("Invalid u data position");
        return false;
    }
    if (!userMember->is_string()) {
        Log::error("Invalid u data format");
        return false;
    }
    const auto passwordMember = root.find("p");
    if (passwordMember == root.end()) {
        Log::error("Invalid p data position");
        return false;
    }
    if (!passwordMember->is_string()) {
        Log::error("Invalid p data format");
        return false;
    }
    const auto& userText = userMember->template get_ref<const SecureJsonText&>();
    const auto& passwordText = passwordMember->template get_ref<const SecureJsonText&>();
    user.assign(userText.data(), userText.size());
    password.assign(passwordText.data(), passwordText.size());
    return true;
}

}  // namespace

bool parseCredentialJson(std::string_view json, SecureString& user, SecureString& password) {
    return parseCredentialJsonInto(json, user, password);
}

bool parseCredentialJson(const std::string& json, std::string& user, std::string& password) {
    return parseCredentialJsonInto(std::string_view(json), user, password);
}

// Example: user a"b and password x give {"u":"a\"b","p":"x"}.
SecureString credentialJson(std::string_view user, std::string_view password) {
    SecureString json;
    json += "{\"u\":\"";
    appendJsonString(json, user);
    json += "\",\"p\":\"";
    appendJsonString(json, password);
    json += "\"}";
    return json;
}

bool makePayload(std::string_view user, std::string_view password, SecureString& payload) {
    const SecureString json = credentialJson(user, password);
    std::string plainJson;
    // Room for all of it at once, so no block holding the password is left behind by a regrowth.
    plainJson.reserve(json.size() + 1);
    plainJson.assign(json.view());
    std::string plainPayload;
    const bool encrypted = encryptPayload(plainJson, plainPayload);
    // The plain JSON is wiped as soon as encryption is done, whatever its outcome.
    wipe(plainJson);
    if (encrypted) {
        payload = SecureString(std::string_view(plainPayload));
    }
    wipe(plainPayload);
    return encrypted;
}

// A null user or password gives false and prints nothing. The payload goes to stdout with no
// newline, and the result is the stream's state after the flush.
bool generatePayload(const char* user, const char* password) {
    if (user == nullptr || password == nullptr) {
        return false;
    }
    SecureString payload;
    if (!makePayload(user, password, payload)) {
        return false;
    }
    std::cout << payload.view() << std::flush;
    return static_cast<bool>(std::cout);
}

}  // namespace PayloadCodec
