// The NFC tag layer on untrusted tag contents. The first byte picks what the rest is: an NDEF
// message on its own (0), the capability byte and data area of a Type 2 tag (1), or the capability
// container file and the NDEF file of a Type 4 tag (2). Whatever a tag holds, a read ends with one
// result, and a text that was read survives being written back onto the same tag and read again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/nfc/NdefMessage.h"
#include "service/nfc/NfcTag.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/nfc/FakeTags.h"

namespace {

void checkMessage(std::span<const std::uint8_t> message) {
    SecureString text("untouched");
    const NdefMessage::TextResult result = NdefMessage::firstText(message, text);
    if (result != NdefMessage::TextResult::found) {
        FUZZ_CHECK(text.empty());
        return;
    }
    const SecureBytes again = NdefMessage::textMessage(text.view());
    SecureString back;
    FUZZ_CHECK(NdefMessage::firstText(again, back) == NdefMessage::TextResult::found);
    FUZZ_CHECK(back == text);
}

// Reads the tag; a text read is written back and must read the same.
void checkTag(FakeCard& tag, const std::vector<std::uint8_t>& atr) {
    SecureString text("untouched");
    const TagReadResult result = NfcTag::readText(tag, atr, text);
    FUZZ_CHECK(result != TagReadResult::lost);
    if (result != TagReadResult::text) {
        FUZZ_CHECK(text.empty());
        return;
    }
    const TagWriteResult written = NfcTag::writeText(tag, atr, text.view());
    FUZZ_CHECK(written != TagWriteResult::lost && written != TagWriteResult::failed);
    if (written == TagWriteResult::written) {
        SecureString back;
        FUZZ_CHECK(NfcTag::readText(tag, atr, back) == TagReadResult::text);
        FUZZ_CHECK(back == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            checkMessage(input);
            break;
        case 1: {
            FakeType2Tag tag = FakeType2Tag::formatted(input[0] * std::size_t{8}, {input.begin() + 1, input.end()},
                                                       static_cast<std::uint8_t>(size & 1 ? 0x00 : 0x0F));
            checkTag(tag, kType2Atr);
            break;
        }
        default: {
            FakeType4Tag tag;
            const std::size_t split = std::min<std::size_t>(input.size(), 15);
            tag.files[0xE103].assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(split));
            std::vector<std::uint8_t>& file = tag.files[0xE104];
            file.assign(input.begin() + static_cast<std::ptrdiff_t>(split), input.end());
            // The file as large as the container says, as on a real tag, so that a write the
            // container allows is one the tag takes.
            if (split == 15) {
                file.resize(std::max<std::size_t>(file.size(), input[11] << 8 | input[12]), 0);
            }
            tag.maxRead = 0xFF;
            tag.maxUpdate = 0xFF;
            checkTag(tag, kType4Atr);
            break;
        }
    }
    return 0;
}
