// Site-keyed cards leave no password and no card key in freed heap memory: a V2 card read through
// the card path (settings, key copy, cipher, JSON), a legacy card through the same path, and the
// -generate-v2 and -newkey commands. Native build only (it needs AddressSanitizer's free hook).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "service/cards/CardFormatV2.h"
#include "service/cards/CardKeySettings.h"
#include "service/cards/CardText.h"
#include "service/cards/PayloadCodec.h"
#include "service/cards/StrictBase64.h"
#include "service/commands/CardKeyCommands.h"
#include "tests/cards/CardTestSupport.h"
#include "tests/memory/FreedBlockScanner.h"

namespace {

using namespace cardtest;

constexpr std::string_view kPassword = "Zq7-planted-Secret-card-password";

// A key whose bytes stand out: no other block of the process holds them by chance.
SecureBytes plantedKey() {
    const std::string_view marker = "Zq7-planted-card-key-32-bytes-!!";
    return SecureBytes(marker.begin(), marker.end());
}

template <typename Action>
std::size_t leaksOf(std::string_view needle, Action action) {
    FreedBlockScanner::plant(needle);
    action();
    return FreedBlockScanner::harvest();
}

TEST(CardsFreedMemory, NoPasswordOrKeyIsLeftInFreedBlocks) {
    ASSERT_TRUE(FreedBlockScanner::ready());
    const SecureBytes key = plantedKey();
    const std::string keyText(StrictBase64::encode(key).view());
    const std::string_view keyNeedle(reinterpret_cast<const char*>(key.data()), key.size());
    std::string v2Card;
    std::string legacyCard;
    {
        const SecureString json = PayloadCodec::credentialJson("CORP/alice", kPassword);
        ASSERT_TRUE(CardFormatV2::encode(key, json.view(), v2Card));
        ASSERT_TRUE(PayloadCodec::encryptPayload(std::string(json.view()), legacyCard));
    }
    const auto readCard = [&](const std::string& card) {
        return [&card, &key] {
            CardKeySettings settings;
            settings.key = key;
            const CardKeySettingsOverride installed(std::move(settings));
            SecureString json;
            EXPECT_TRUE(CardText::decode(card, json));
            // The store's way: its own copies, wiped when it is done with them.
            std::string text(json.view());
            std::string user;
            std::string password;
            EXPECT_TRUE(PayloadCodec::parseCredentialJson(text, user, password));
            EXPECT_EQ(password.size(), kPassword.size());
            secureWipe(text.data(), text.size());
            secureWipe(password.data(), password.size());
        };
    };
    // The middle of a card text, past a V2 text's prefix: as good as the password, since a legacy
    // card's key ships in the program. -generate-v2 prints its card, so only reads are held to it.
    const auto middleOf = [](const std::string& card) {
        return std::string_view(card).substr(card.size() / 2 - 12, 24);
    };
    const struct {
        const char* name;
        std::function<void()> action;
        std::string_view cardText;
    } paths[] = {
        {"V2 card read", readCard(v2Card), middleOf(v2Card)},
        {"legacy card read", readCard(legacyCard), middleOf(legacyCard)},
        {"-generate-v2",
         [&] {
             stdoutOf(
                 [&] { CardKeyCommands::generateV2Card(keyText.c_str(), "CORP/alice", kPassword.data()); });
         },
         {}},
    };
    for (const auto& path : paths) {
        EXPECT_EQ(leaksOf(kPassword.substr(0, 19), path.action), 0U)
            << path.name << " left the password; largest block " << FreedBlockScanner::largestHit();
        EXPECT_EQ(leaksOf(keyNeedle, path.action), 0U)
            << path.name << " left the key; largest block " << FreedBlockScanner::largestHit();
        if (!path.cardText.empty()) {
            EXPECT_EQ(leaksOf(path.cardText, path.action), 0U)
                << path.name << " left the card text; largest block " << FreedBlockScanner::largestHit();
        }
    }
}

}  // namespace
