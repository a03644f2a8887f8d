/*
 * Drives the PC/SC readers for the card-writing commands. The first wait opens a context and lists
 * the readers once. Each wait then loops on SCardGetStatusChangeW through one `watch` routine
 * until its condition holds. waitForTag records the reader index that connect() and
 * waitForRemoval() use afterwards. stop() may run on another thread: it sets a flag and cancels
 * the context that a wait publishes in `waiting_`.
 */
#include "service/commands/SmartCardTagWriter.h"

#include <cstdio>

#include "service/nfc/SmartCardMemory.h"

namespace {

// Formats a PC/SC result as "0x" and eight hex digits for problem_; 16 bytes hold those ten
// characters and the terminator.
std::string code(LONG result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// A reader whose card can be talked to: present, and not held exclusively by another program.
bool hasTag(const SCARD_READERSTATEW& state) {
    // A mute card does not answer and an exclusive one is held elsewhere, so neither counts as a
    // tag to write.
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
           (state.dwEventState & (SCARD_STATE_EXCLUSIVE | SCARD_STATE_MUTE)) == 0;
}

}  // namespace

SmartCardTagWriter::~SmartCardTagWriter() {
    // Ends any open transaction and connection when the writer goes away.
    release();
}

bool SmartCardTagWriter::open() {
    // An established context means an earlier call got this far, so the readers are not listed
    // again.
    if (context_) {
        return true;
    }
    if (const LONG result = context_.establish(); result != SCARD_S_SUCCESS) {
        problem_ = result == SCARD_E_NO_SERVICE ? "The smart-card service is not running (no card reader?)"
                                                : "Could not use the smart-card service (" + code(result) + ")";
        return false;
    }
    SmartCardMemory<wchar_t> names(context_.get());
    // With SCARD_AUTOALLOCATE the service allocates the name list itself and `names` receives it.
    DWORD length = SCARD_AUTOALLOCATE;
    const LONG result = SCardListReadersW(context_.get(), nullptr, reinterpret_cast<LPWSTR>(names.receive()), &length);
    if (result == SCARD_E_NO_READERS_AVAILABLE) {
        problem_ = "No card reader found: connect a USB NFC reader";
        return false;
    }
    if (result != SCARD_S_SUCCESS) {
        problem_ = "Could not list the card readers (" + code(result) + ")";
        return false;
    }
    // The names form a multi-string: each name ends in a NUL and an empty name ends the list, so
    // "A\0B\0\0" yields two readers.
    for (const wchar_t* name = names.get(); name != nullptr && *name != L'\0'; name += wcslen(name) + 1) {
        readers_.emplace_back(name);
    }
    // The states point into readers_, which no longer changes.
    states_.resize(readers_.size());
    for (std::size_t index = 0; index < readers_.size(); ++index) {
        states_[index] = {};
        states_[index].szReader = readers_[index].c_str();
        // UNAWARE makes the first status call report each reader's present state at once instead
        // of waiting for a change.
        states_[index].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // Listing can succeed and still return no names.
    if (readers_.empty()) {
        problem_ = "No card reader found: connect a USB NFC reader";
        return false;
    }
    return true;
}

template <class Done>
TagWriterDevice::Wait SmartCardTagWriter::watch(std::chrono::milliseconds timeout, Done done) {
    if (!open()) {
        return Wait::failed;
    }
    // The deadline is fixed once, so repeated wake-ups never stretch the whole wait beyond
    // `timeout`.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Published for stop(), which cancels this context from its own thread.
    waiting_ = context_.get();
    for (bool first = true;; first = false) {
        if (stopped_) {
            return Wait::stopped;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The first look takes the readers as they are; later ones wait for a change.
        const DWORD wait = first ? 0 : static_cast<DWORD>(std::max<long long>(left.count(), 0));
        const LONG result = SCardGetStatusChangeW(context_.get(), wait, states_.data(), static_cast<DWORD>(states_.size()));
        // A stop() that lands during the call ends the wait with stopped, whatever the call
        // returned.
        if (result == SCARD_E_CANCELLED || stopped_) {
            return Wait::stopped;
        }
        if (result != SCARD_S_SUCCESS && result != SCARD_E_TIMEOUT) {
            problem_ = "The card readers could not be watched (" + code(result) + ")";
            return Wait::failed;
        }
        // The reported state becomes the known one, with CHANGED cleared, so the next call blocks
        // until something changes again; after a timeout the states stay as they were.
        if (result == SCARD_S_SUCCESS) {
            for (auto& state : states_) {
                state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            }
        }
        if (done()) {
            return Wait::done;
        }
        // The initial look never ends the loop here; with a timeout of 0 the second call also
        // waits 0 ms and then returns timedOut.
        if (!first && (result == SCARD_E_TIMEOUT || left.count() <= 0)) {
            return Wait::timedOut;
        }
    }
}

TagWriterDevice::Wait SmartCardTagWriter::waitForTag(std::chrono::milliseconds timeout) {
    // The first reader in list order with a usable tag wins.
    return watch(timeout, [this] {
        for (std::size_t index = 0; index < states_.size(); ++index) {
            if (hasTag(states_[index])) {
                tagReader_ = index;
                return true;
            }
        }
        return false;
    });
}

TagWriterDevice::Wait SmartCardTagWriter::waitForRemoval(std::chrono::milliseconds timeout) {
    // Only the reader of the last tag is watched; a mute or exclusively held card there still
    // counts as present.
    return watch(timeout, [this] { return (states_[tagReader_].dwEventState & SCARD_STATE_PRESENT) == 0; });
}

ApduChannel* SmartCardTagWriter::connect(std::vector<std::uint8_t>& atr) {
    // Drops any earlier channel, transaction and connection before connecting anew.
    release();
    if (const LONG result = connection_.connect(context_.get(), readers_[tagReader_].c_str()); result != SCARD_S_SUCCESS) {
        // These two results mean the tag left between the wait and the connect.
        problem_ = result == SCARD_W_REMOVED_CARD || result == SCARD_E_NO_SMARTCARD
                       ? "the card was taken off before it was written"
                       : "could not connect to the card (" + code(result) + ")";
        return nullptr;
    }
    if (const LONG result = connection_.answerToReset(atr); result != SCARD_S_SUCCESS) {
        problem_ = "could not read the card's answer to reset (" + code(result) + ")";
        // No channel is made, and the connection is not kept half-open.
        connection_.reset();
        return nullptr;
    }
    // No other program's commands between the pages of this card's text.
    inTransaction_ = SCardBeginTransaction(connection_.get()) == SCARD_S_SUCCESS;
    // The channel talks through the protocol the connection negotiated.
    channel_ = std::make_unique<SmartCardChannel>(connection_.get(), connection_.protocol());
    return channel_.get();
}

void SmartCardTagWriter::release() {
    // The channel goes first, before the transaction and connection it uses.
    channel_.reset();
    if (inTransaction_) {
        // SCARD_LEAVE_CARD ends the transaction without resetting or powering down the card.
        SCardEndTransaction(connection_.get(), SCARD_LEAVE_CARD);
        inTransaction_ = false;
    }
    connection_.reset();
}

void SmartCardTagWriter::stop() {
    // The flag is set before the cancel, so a wait that was cancelled, or one not yet started,
    // sees it and returns stopped.
    stopped_ = true;
    // Zero means no wait has begun; the flag alone then stops the next one.
    if (const SCARDCONTEXT context = waiting_.load()) {
        SCardCancel(context);
    }
}
