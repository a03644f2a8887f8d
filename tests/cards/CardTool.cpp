// Runs the card code for cards_cross_check.py, one request per line of standard input, one
// answer line starting with "= " per request (log lines may come between):
//   seal KEY NONCE AD PLAIN      -> "= " sealed bytes                 (hex; "-" is empty)
//   open KEY NONCE AD SEALED     -> "= " plain bytes, or "= refused"
//   card KEY64 TEXT USER PASS    -> "= match", "= mismatch" or "= refused"  (USER, PASS in hex)
//   generate KEY64 USER PASS     -> "= " the -generate-v2 card text
// It never prints a decoded password or JSON: card requests are compared here.
#include <iostream>
#include <sstream>
#include <string>

#include "service/cards/CardCipher.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/CardText.h"
#include "service/cards/PayloadCodec.h"
#include "service/commands/CardKeyCommands.h"

namespace {

SecureBytes fromHex(const std::string& hex) {
    SecureBytes bytes;
    if (hex == "-") {
        return bytes;
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(const SecureBytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex.empty() ? "-" : hex;
}

std::string textOf(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string answer(const std::string& request) {
    std::istringstream fields(request);
    std::string mode;
    fields >> mode;
    if (mode == "seal" || mode == "open") {
        std::string key, nonce, associated, data;
        fields >> key >> nonce >> associated >> data;
        SecureBytes out;
        const bool done =
            mode == "seal"
                ? CardCipher::seal(fromHex(key), fromHex(nonce), fromHex(associated), fromHex(data), out)
                : CardCipher::open(fromHex(key), fromHex(nonce), fromHex(associated), fromHex(data), out);
        return done ? toHex(out) : "refused";
    }
    if (mode == "card") {
        std::string keyText, card, user, password;
        fields >> keyText >> card >> user >> password;
        CardKeySettings settings;
        parseCardKey(keyText, settings.key);
        const CardKeySettingsOverride installed(std::move(settings));
        SecureString json;
        std::string decodedUser, decodedPassword;
        if (!CardText::decode(card, json) ||
            !PayloadCodec::parseCredentialJson(std::string(json.view()), decodedUser, decodedPassword)) {
            return "refused";
        }
        return decodedUser == textOf(fromHex(user)) && decodedPassword == textOf(fromHex(password))
                   ? "match"
                   : "mismatch";
    }
    if (mode == "generate") {
        std::string keyText, user, password;
        fields >> keyText >> user >> password;
        std::cout << "= ";
        CardKeyCommands::generateV2Card(keyText.c_str(), textOf(fromHex(user)).c_str(),
                                        textOf(fromHex(password)).c_str());
        return "";
    }
    return "unknown request";
}

}  // namespace

int main() {
    std::string request;
    while (std::getline(std::cin, request)) {
        if (!request.empty() && request.back() == '\r') {
            request.pop_back();
        }
        const std::string reply = answer(request);
        if (request.starts_with("generate")) {
            std::cout << '\n' << std::flush;
        } else {
            std::cout << "= " << reply << '\n' << std::flush;
        }
    }
    return 0;
}
