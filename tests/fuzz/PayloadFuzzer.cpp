// The card payload codec on untrusted text: a card's payload as the control-pipe reader decodes it,
// and credential JSON as a serial line brings it.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "service/PayloadCodec.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The payload the -generate command prints for the two texts.
std::string generatedPayload(const std::string& user, const std::string& password) {
    std::ostringstream output;
    std::streambuf* const previous = std::cout.rdbuf(output.rdbuf());
    const bool generated = PayloadCodec::generatePayload(user.c_str(), password.c_str());
    std::cout.rdbuf(previous);
    FUZZ_CHECK(generated);
    return output.str();
}

// Any text survives the trip through a payload unchanged.
void checkRoundTrip(const std::string& json) {
    std::string payload;
    FUZZ_CHECK(PayloadCodec::encryptPayload(json, payload));
    std::string decrypted;
    FUZZ_CHECK(PayloadCodec::decryptPayload(payload, decrypted));
    FUZZ_CHECK(decrypted == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As a card's payload, followed by the check the store makes of the decrypted text.
    const std::string untouched = "untouched";
    std::string json = untouched;
    if (PayloadCodec::decryptPayload(text, json)) {
        std::string user;
        std::string password;
        PayloadCodec::parseCredentialJson(json, user, password);
        checkRoundTrip(json);
    } else {
        FUZZ_CHECK(json == untouched);
    }

    // As credential JSON. Accepted values can be written to a card with -generate and read back
    // the same (a command line cannot carry a NUL, so texts holding one are left out).
    std::string user;
    std::string password;
    if (PayloadCodec::parseCredentialJson(text, user, password) && user.find('\0') == std::string::npos &&
        password.find('\0') == std::string::npos) {
        std::string cardJson;
        FUZZ_CHECK(PayloadCodec::decryptPayload(generatedPayload(user, password), cardJson));
        std::string cardUser;
        std::string cardPassword;
        FUZZ_CHECK(PayloadCodec::parseCredentialJson(cardJson, cardUser, cardPassword));
        FUZZ_CHECK(cardUser == user && cardPassword == password);
    }

    checkRoundTrip(text);
    const std::vector<std::uint8_t> bytes(data, data + size);
    FUZZ_CHECK(PayloadCodec::base64Decode(PayloadCodec::base64Encode(bytes)) == bytes);
    return 0;
}
