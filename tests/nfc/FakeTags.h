#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "service/nfc/ApduChannel.h"

// Cards in memory that answer the commands a PC/SC reader passes on, for the tag layer's tests and
// its fuzzer. Every command is recorded; `answersLeft` makes the card go away (transmit fails)
// after that many answers.
class FakeCard : public ApduChannel {
public:
    bool transmit(std::span<const std::uint8_t> command, ApduResponse& response) override;

    std::vector<std::vector<std::uint8_t>> commands;
    long answersLeft = -1;

protected:
    virtual std::uint16_t answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) = 0;
};

// A Type 2 tag: `memory` from page 0, the capability container in page 3. Reads of 16 bytes from
// any page inside the memory (as NTAG tags do, a read near the end wraps to page 0), writes of one
// page from page 4 on.
class FakeType2Tag : public FakeCard {
public:
    explicit FakeType2Tag(std::vector<std::uint8_t> pages) : memory(std::move(pages)) {}

    // A tag of `dataAreaSize` bytes after the four header pages, its container saying so with
    // `access` as its access byte, the data area starting with `area` and zero after.
    static FakeType2Tag formatted(std::size_t dataAreaSize, std::vector<std::uint8_t> area = {0x03, 0x00, 0xFE},
                                  std::uint8_t access = 0x00);

    std::vector<std::uint8_t> memory;
    std::vector<std::uint8_t> uid{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

protected:
    std::uint16_t answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) override;
};

// A Type 4 tag: the NDEF application with its capability container (E103) and one NDEF file.
// READ BINARY above the container's MLe and UPDATE BINARY above its MLc are refused with 6700, as
// a strict tag does.
class FakeType4Tag : public FakeCard {
public:
    // A container for file E104 of `fileSize` bytes with the given access bytes, MLe and MLc,
    // and the file holding `message` after its two length bytes.
    static FakeType4Tag formatted(std::size_t fileSize, std::vector<std::uint8_t> message, std::uint16_t maxRead = 0x3B,
                                  std::uint16_t maxUpdate = 0x34, std::uint8_t writeAccess = 0x00);

    std::map<std::uint16_t, std::vector<std::uint8_t>> files;
    std::uint16_t maxRead = 0xFF;
    std::uint16_t maxUpdate = 0xFF;
    bool hasApplication = true;

    std::vector<std::uint8_t> ndefFile() const { return files.at(0xE104); }

protected:
    std::uint16_t answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) override;

private:
    bool applicationSelected_ = false;
    std::vector<std::uint8_t>* selected_ = nullptr;
};

// A contact smart card or a bank card: no NDEF application, no storage-card commands.
class FakeOtherCard : public FakeCard {
protected:
    std::uint16_t answer(std::span<const std::uint8_t> command, std::vector<std::uint8_t>& data) override;
};

// ATRs as a PC/SC reader builds them: a contactless storage card (here an NTAG) and an ISO 14443-4
// card.
extern const std::vector<std::uint8_t> kType2Atr;
extern const std::vector<std::uint8_t> kType4Atr;
