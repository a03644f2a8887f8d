/*
 * Builds the run's cards. Each card gets a JSON credential with a random password, which
 * PayloadCodec encrypts into the card text, and the NFC message frame that carries that text. If
 * any encryption fails, every card made so far is wiped and none are returned.
 */
#include "bench/TapCards.h"

#include <cstdio>
#include <random>

#include "service/cards/PayloadCodec.h"
#include "shared/SecureWipe.h"
#include "tools/quillon_standin/NfcMessage.h"

namespace {

constexpr char kDomain[] = "CORP";
// Characters that need no escaping in JSON, so the credential text is built in one buffer.
constexpr char kPasswordCharacters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_.";

void wipe(std::string& text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

// The card payload for user and a fresh random password; empty if encryption fails.
std::string payloadFor(const std::string& user, std::mt19937_64& random) {
    // The array's size counts its terminating zero, so the last character's index is the size
    // minus 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kPasswordCharacters) - 2);
    std::string json;
    // The fixed JSON parts take 15 characters, fewer than the 32 reserved, so the string never
    // reallocates and leaves a copy of the password behind.
    json.reserve(32 + user.size() + kTapPasswordLength);
    json += "{\"u\":\"";
    json += user;
    json += "\",\"p\":\"";
    for (std::size_t index = 0; index < kTapPasswordLength; ++index) {
        json += kPasswordCharacters[pick(random)];
    }
    json += "\"}";
    std::string payload;
    const bool encrypted = PayloadCodec::encryptPayload(json, payload);
    wipe(json);
    return encrypted ? payload : std::string();
}

}  // namespace

std::vector<TapCard> makeTapCards(int count) {
    std::random_device seed;
    // Two 32-bit draws from random_device make up the 64-bit seed.
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    std::vector<TapCard> cards;
    for (int index = 1; index <= count; ++index) {
        char name[16];
        std::snprintf(name, sizeof(name), "bench%03d", index);
        TapCard card{kDomain, name, {}, {}};
        // The payload names the account as domain/user, for example "CORP/bench001".
        card.text = payloadFor(card.domain + "/" + card.userName, random);
        if (card.text.empty()) {
            wipeTapCards(cards);
            return {};
        }
        card.frame = nfcMessageFrame(card.text);
        cards.push_back(std::move(card));
    }
    return cards;
}

// Each text and frame is overwritten before the vector is cleared, so their bytes are not left in
// freed memory.
void wipeTapCards(std::vector<TapCard>& cards) {
    for (TapCard& card : cards) {
        wipe(card.text);
        secureWipe(card.frame.data(), card.frame.size());
    }
    cards.clear();
}
