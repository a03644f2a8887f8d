/*
 * Writes prepared card texts onto NFC tags through a TagWriterDevice, one card at a time, giving
 * the operator instructions on `out` and problems on `err`. For each card it waits for a tag,
 * connects, reads the tag's UID for the report, writes the text and reads it back to compare.
 * writeOne handles a single card and returns whether it was written. writeAll walks a list and
 * waits for each tag to be removed before the next card. It stops at the first wait that does not
 * end as expected and counts written, failed and unattempted cards.
 */
#include "service/commands/CardWriting.h"

#include "service/nfc/NfcTag.h"
#include "service/nfc/TagUid.h"

namespace CardWriting {

namespace {

std::string seconds(std::chrono::milliseconds time) {
    // duration_cast truncates: 1500 ms gives "1 second" and 999 ms gives "0 seconds".
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// Writes the text onto the tag that waitForTag found and reads it back. Empty on success with
// `uid` set, else why not.
std::string writeAndCheck(TagWriterDevice& device, const SecureString& text, std::string& uid) {
    std::vector<std::uint8_t> atr;
    ApduChannel* const channel = device.connect(atr);
    if (channel == nullptr) {
        return device.problem();
    }
    std::vector<std::uint8_t> uidBytes;
    // An unreadable UID does not stop the write; the report then says "UID unknown".
    uid = TagUid::read(*channel, uidBytes) ? TagUid::describe(uidBytes) : "UID unknown";
    const TagWriteResult written = NfcTag::writeText(*channel, atr, text.view());
    std::string problem;
    if (written != TagWriteResult::written) {
        problem = describe(written);
    } else {
        SecureString back;
        const TagReadResult read = NfcTag::readText(*channel, atr, back);
        // Only a read that yields text identical to what was written counts. A lost tag gets its
        // own description; any other read result or a mismatch gets the same generic one.
        if (read != TagReadResult::text || back.view() != text.view()) {
            problem = read == TagReadResult::lost ? describe(read) : "the card read back differs from what was written";
        }
    }
    // Released on every path once connected, whether the write succeeded or not.
    device.release();
    return problem;
}

}  // namespace

bool writeOne(TagWriterDevice& device, const Card& card, const Timing& timing, std::ostream& out,
              std::ostream& err) {
    out << "Put a card on the reader for " << card.user << " (waiting up to " << seconds(timing.tag) << ")"
        << std::endl;
    // Any wait result other than done ends the single card with nothing written.
    switch (device.waitForTag(timing.tag)) {
    case TagWriterDevice::Wait::done:
        break;
    case TagWriterDevice::Wait::timedOut:
        err << "No card was put on the reader within " << seconds(timing.tag) << ": nothing written" << std::endl;
        return false;
    case TagWriterDevice::Wait::stopped:
        err << "Stopped: nothing written" << std::endl;
        return false;
    case TagWriterDevice::Wait::failed:
        err << device.problem() << ": nothing written" << std::endl;
        return false;
    }
    std::string uid;
    const std::string problem = writeAndCheck(device, card.text, uid);
    if (!problem.empty()) {
        err << card.user << ": not written: " << problem << std::endl;
        return false;
    }
    out << card.user << ": written and checked (" << uid << ")" << std::endl;
    return true;
}

Summary writeAll(TagWriterDevice& device, const std::vector<Card>& cards, const Timing& timing,
                 std::ostream& out, std::ostream& err) {
    Summary summary;
    std::vector<std::string> failedUsers;
    std::string stoppedBecause;
    // The loop also ends as soon as stoppedBecause is set; the continue statements below reach
    // that check through ++index.
    for (std::size_t index = 0; index < cards.size() && stoppedBecause.empty(); ++index) {
        const Card& card = cards[index];
        const std::string name =
            "Card " + std::to_string(index + 1) + " of " + std::to_string(cards.size()) + " (" + card.user + ")";
        out << name << ": put a card on the reader" << std::endl;
        // A wait that does not end with a tag stops the whole run: that card and every one after
        // it count as not done.
        switch (device.waitForTag(timing.tag)) {
        case TagWriterDevice::Wait::done:
            break;
        case TagWriterDevice::Wait::timedOut:
            stoppedBecause = "no card was put on the reader within " + seconds(timing.tag);
            continue;
        case TagWriterDevice::Wait::stopped:
            stoppedBecause = "stopped";
            continue;
        case TagWriterDevice::Wait::failed:
            stoppedBecause = device.problem();
            continue;
        }
        std::string uid;
        // A failed write does not stop the run: the card is counted as failed, and the operator is
        // still asked to remove it.
        const std::string problem = writeAndCheck(device, card.text, uid);
        if (problem.empty()) {
            ++summary.written;
            out << name << ": written and checked (" << uid << "); take it off the reader" << std::endl;
        } else {
            ++summary.failed;
            failedUsers.push_back(card.user);
            err << name << ": not written: " << problem << "; take it off the reader" << std::endl;
        }
        // There is no removal wait after the last card.
        if (index + 1 == cards.size()) {
            break;
        }
        // The next card must not go onto the same tag.
        switch (device.waitForRemoval(timing.removal)) {
        case TagWriterDevice::Wait::done:
            break;
        case TagWriterDevice::Wait::timedOut:
            // The break below leaves only the switch; the loop condition then ends the run.
            stoppedBecause = "the card was not taken off the reader within " + seconds(timing.removal);
            break;
        case TagWriterDevice::Wait::stopped:
            stoppedBecause = "stopped";
            break;
        case TagWriterDevice::Wait::failed:
            stoppedBecause = device.problem();
            break;
        }
    }
    // Cards never attempted: 5 cards with 2 written, 1 failed and a stop while waiting for the
    // fourth give notDone 5 - 2 - 1 = 2.
    summary.notDone = cards.size() - summary.written - summary.failed;
    if (!stoppedBecause.empty() && summary.notDone > 0) {
        err << "Stopped (" << stoppedBecause << "): " << summary.notDone << " card(s) not written" << std::endl;
    }
    for (std::size_t index = 0; index < failedUsers.size(); ++index) {
        err << (index == 0 ? "Not written: " : ", ") << failedUsers[index];
    }
    if (!failedUsers.empty()) {
        err << std::endl;
    }
    return summary;
}

}  // namespace CardWriting
