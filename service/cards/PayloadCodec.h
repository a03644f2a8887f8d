#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/cards/Des.h"
#include "shared/WipingAllocator.h"

// The card payload: base64 text of the credential JSON {"u": user, "p": password}, DES-encrypted
// in ECB mode with PKCS #5 padding under a key cut out of the service's pass phrase. Free
// functions without state; callable from any thread. Nothing here logs a password or JSON text.
namespace PayloadCodec {

// Lenient: reads letters, digits, '+' and '/' up to the end, the first '=' or the first other
// character, and ignores the rest. A trailing group of 2 or 3 characters gives 1 or 2 bytes.
std::vector<std::uint8_t> base64Decode(const std::string& text);
// Standard base64 with '=' padding and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// The 16 round keys of the card key; rebuilt for every payload rather than kept.
Des::KeySchedule makeKeySchedule();

// Payload to JSON text (not checked as JSON). On false `json` is left as it was; a decoded
// length that is not a multiple of 8 logs an error line, an empty one does not.
bool decryptPayload(std::string_view payload, std::string& json);
// JSON text to payload. Always succeeds.
bool encryptPayload(const std::string& json, std::string& payload);

// Checks the credential record and takes its members `u` and `p`. On false one error line has
// been logged and the outputs are not to be used. Every block the parse uses on the way is wiped
// before it is freed, but for one: the JSON library's message about malformed text, which quotes
// the token it stopped at, is a plain string.
bool parseCredentialJson(std::string_view json, SecureString& user, SecureString& password);
// The same with plain strings out, for callers whose texts are no user's secret (tests, tools).
bool parseCredentialJson(const std::string& json, std::string& user, std::string& password);

// The credential JSON a card carries for the two UTF-8 values, escaped as JSON requires.
SecureString credentialJson(std::string_view user, std::string_view password);

// The payload a card carries for the two UTF-8 values. False (one log line) only when encryption
// failed.
bool makePayload(std::string_view user, std::string_view password, SecureString& payload);

// Writes the payload for the two UTF-8 values to standard output, with no line end.
bool generatePayload(const char* user, const char* password);

}  // namespace PayloadCodec
