#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every card's password has this many characters.
inline constexpr std::size_t kTapPasswordLength = 16;

// One card of the run: the account it logs on, its card text (the payload, as a tag holds it) and
// the control-pipe frame of the NFC message that reports it. Text and frame carry the password;
// neither is ever printed.
struct TapCard {
    std::string domain;
    std::string userName;
    std::string text;
    std::vector<std::uint8_t> frame;
};

// `count` cards for CORP/bench001, CORP/bench002, ..., each with a random password of its own
// that exists only inside its payload. Empty if a payload cannot be made.
std::vector<TapCard> makeTapCards(int count);

// Wipes the texts and frames, which hold the payloads.
void wipeTapCards(std::vector<TapCard>& cards);
