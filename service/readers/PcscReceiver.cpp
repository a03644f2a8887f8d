/*
 * Watches the PC/SC readers on one detached thread and reads an NFC tag's text whenever a used
 * reader reports a new card. run() loops: it establishes a context, hands it to watch(), releases
 * it, and pauses by RetryDelay between rounds. watch() keeps an array of reader states for
 * SCardGetStatusChangeW and rebuilds it through refreshReaders() whenever the reader list may have
 * changed. Reader names are kept in UTF-8 for states_ and the logs, and in wideNames_ in the wide
 * form the API needs. stop() is the one call made from another thread: it sets stopping_ and the
 * stop event, cancels the wait under contextMutex_, then waits for finished_.
 */
#include "service/readers/PcscReceiver.h"

#include <winscard.h>

#include <cstdint>

#include "service/nfc/NfcTag.h"
#include "service/nfc/SmartCardChannel.h"
#include "service/nfc/SmartCardConnection.h"
#include "service/nfc/SmartCardMemory.h"
#include "service/readers/CardPath.h"
#include "service/readers/RetryDelay.h"
#include "service/readers/ThreadStart.h"
#include "shared/Log.h"

namespace {

// The name PC/SC gives the pseudo-reader whose state changes when readers are added or removed;
// watch() puts it last in the wait's array.
constexpr wchar_t kPlugAndPlayReader[] = L"\\\\?PnP?\\Notification";
// After this many returns of the wait in a row that changed nothing, the thread pauses a second
// before the next wait, so that an API that keeps answering at once cannot make it spin.
constexpr int kQuietReturnsBeforePause = 3;
// stop() gives the thread this long, in steps of 100 ms, to set finished_.
constexpr DWORD kStopWaitMs = 5000;

// Converts in two passes: the first call only measures the UTF-8 length and the second fills a
// string of that size. The length is passed explicitly, so no terminator is written; a failed
// measure (0) gives an empty string.
std::string toUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                            nullptr);
    }
    return result;
}

// The names in a list of strings ended by an empty one.
std::vector<std::wstring> splitMultiString(const wchar_t* list, DWORD length) {
    std::vector<std::wstring> names;
    if (list == nullptr) {
        return names;
    }
    const wchar_t* const end = list + length;
    // Each name ends at its own terminator and the next starts just past it; the walk stops at the
    // empty name or after `length` characters. Example: L"A\0BC\0\0" with length 6 gives "A" then
    // "BC".
    for (const wchar_t* name = list; name < end && *name != L'\0';) {
        std::wstring one(name);
        name += one.size() + 1;
        names.push_back(std::move(one));
    }
    return names;
}

// Reinterprets the API's signed result so that error codes, which are negative, print with %08lX
// as their eight hex digits.
unsigned long code(LONG result) { return static_cast<unsigned long>(result); }

}  // namespace

// choice_ is declared before states_, so it is initialized first and takes its copy before choice
// is moved into states_.
PcscReceiver::PcscReceiver(MachineSettings::NfcReaderChoice choice)
    : choice_(choice),
      states_(std::move(choice)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Without both events the thread is not started, started_ stays false and stop() returns at
    // once.
    if (!stopEvent_ || !finished_) {
        Log::error("USB card readers: failed to create their events (%lu)", GetLastError());
        return;
    }
    // The detached thread captures this and uses it until run() sets finished_.
    started_ = startDetachedThread("the USB card readers' thread", [this] { run(); });
}

void PcscReceiver::stop() {
    if (!started_) {
        return;
    }
    // Set before the cancel, so that a wait the cancel ends, or any pause, sees the stop and the
    // loops in run() and watch() leave.
    stopping_ = true;
    SetEvent(stopEvent_.get());
    // A cancel reaches only a wait already running, so it is repeated until the thread has ended.
    for (DWORD waited = 0; waited < kStopWaitMs; waited += 100) {
        {
            const std::lock_guard lock(contextMutex_);
            if (context_) {
                SCardCancel(context_.get());
            }
        }
        // 50 rounds of 100 ms make up kStopWaitMs. Each round cancels again in case the thread was
        // between waits, for example reading a tag or relisting, when the previous cancel came.
        if (WaitForSingleObject(finished_.get(), 100) == WAIT_OBJECT_0) {
            return;
        }
    }
    Log::error("USB card readers: their thread did not end within %lu ms", kStopWaitMs);
}

void PcscReceiver::run() {
    // Starts at one second and is reset only after a round in which the wait returned. With no
    // smart-card service the pauses grow 1, 2, 4 s and so on, up to 60 s.
    RetryDelay delay;
    // The last failure code logged: a repeated code gives no new line, while a different code or a
    // recovery gives one.
    LONG lastFailure = SCARD_S_SUCCESS;
    while (!stopping_) {
        LONG result;
        {
            const std::lock_guard lock(contextMutex_);
            // Under the mutex, so stop() never cancels a context that is being established or
            // released.
            result = context_.establish();
        }
        if (result != SCARD_S_SUCCESS) {
            // A machine without the smart-card service is normal: one line per kind of failure.
            if (result != lastFailure) {
                Log::info("USB card readers: the smart-card service is not available (0x%08lX); trying again from "
                          "time to time",
                          code(result));
                lastFailure = result;
            }
        } else {
            if (lastFailure != SCARD_S_SUCCESS) {
                Log::info("USB card readers: the smart-card service is available");
                lastFailure = SCARD_S_SUCCESS;
            }
            const bool waited = watch();
            // At the service's stop the readers are not lost: they simply stop being read.
            if (!stopping_) {
                forgetReaders();
            }
            {
                const std::lock_guard lock(contextMutex_);
                context_.reset();
            }
            cardErrors_.finish();
            // Only a round whose wait returned resets the delay; a context whose first list failed
            // keeps the growing pause.
            if (waited) {
                delay.succeeded();
            }
        }
        // The pause waits on the stop event, so stop() ends it at once. Example: after a round
        // with returns the pause is 1 s, and failed() then makes the next one 2 s.
        if (stopping_ || WaitForSingleObject(stopEvent_.get(), static_cast<DWORD>(delay.next().count() * 1000)) ==
                             WAIT_OBJECT_0) {
            break;
        }
        // Called after every pause, successful rounds included, so after a reset the delay is
        // kFirst once and then doubles again.
        delay.failed();
    }
    // Signals stop(); from here on the thread no longer touches context_.
    SetEvent(finished_.get());
}

bool PcscReceiver::watch() {
    DWORD readerCount = 0;
    bool listChanged = false;
    // Fills states_ and readerCount before the first wait; a list that cannot be read ends this
    // context's round with no wait counted.
    if (!refreshReaders(readerCount, listChanged)) {
        return false;
    }
    bool plugAndPlay = true;
    // The wait's array: the used readers, each with the state it was last seen in, then the Plug
    // and Play pseudo-reader with the number of readers in its state's high word.
    std::vector<SCARD_READERSTATEW> readers;
    std::map<std::string, DWORD> lastStates;
    // The used readers come first, in states_.used() order, so entry index matches used[index]. A
    // reader keeps the state it was last seen in, so the wait does not return at once for a state
    // already handled.
    const auto rebuild = [&] {
        readers.clear();
        for (const std::string& name : states_.used()) {
            SCARD_READERSTATEW state{};
            state.szReader = wideNames_.at(name).c_str();
            const auto last = lastStates.find(name);
            // SCARD_STATE_UNAWARE makes the wait return at once with the reader's current state,
            // so a card already on a new reader is seen.
            state.dwCurrentState = last == lastStates.end() ? SCARD_STATE_UNAWARE : last->second;
            readers.push_back(state);
        }
        if (plugAndPlay) {
            SCARD_READERSTATEW state{};
            state.szReader = kPlugAndPlayReader;
            // The high word carries the reader count, and the wait returns when the service's
            // count differs. Example: 2 readers give 0x00020000.
            state.dwCurrentState = readerCount << 16;
            readers.push_back(state);
        }
    };
    rebuild();

    bool waited = false;
    int quietReturns = 0;
    while (!stopping_) {
        const LONG result =
            SCardGetStatusChangeW(context_.get(), INFINITE, readers.data(), static_cast<DWORD>(readers.size()));
        // A cancel without stopping_ just waits again; after stop() the loop condition ends it.
        if (result == SCARD_E_CANCELLED || result == SCARD_E_TIMEOUT) {
            continue;
        }
        // A reader that went away between the list and the wait: the list is read again.
        const bool unknownReader = result == SCARD_E_UNKNOWN_READER;
        if (result != SCARD_S_SUCCESS && !unknownReader) {
            Log::info("USB card readers: the smart-card service stopped answering (0x%08lX)", code(result));
            return waited;
        }
        waited = true;
        bool relist = unknownReader;
        bool changed = false;
        const std::vector<std::string>& used = states_.used();
        // On SCARD_E_UNKNOWN_READER the event states are not used: the loop is skipped and only
        // the relist runs.
        for (std::size_t index = 0; result == SCARD_S_SUCCESS && index < readers.size(); ++index) {
            SCARD_READERSTATEW& reader = readers[index];
            const DWORD event = reader.dwEventState;
            if (!(event & SCARD_STATE_CHANGED)) {
                continue;
            }
            changed = true;
            // The event state becomes the current state, so the next wait returns only on a
            // further change.
            reader.dwCurrentState = event & ~SCARD_STATE_CHANGED;
            // Index used.size() is only reached when plugAndPlay put the pseudo-reader last;
            // without it readers.size() equals used.size().
            if (index == used.size()) {
                // The Plug and Play pseudo-reader. A stack that does not know it is waited on
                // without it.
                plugAndPlay = (event & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) == 0;
                relist = true;
                continue;
            }
            // Stored by name, so rebuild() keeps it for this reader even when the list and its
            // order change.
            lastStates[used[index]] = reader.dwCurrentState;
            if (event & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) {
                relist = true;
                continue;
            }
            // The high word of a reader's event state is the API's count of card events for it;
            // states_ decides from presence and this count whether the tag is new and must be
            // read.
            if (states_.onCardState(used[index], (event & SCARD_STATE_PRESENT) != 0, event >> 16)) {
                readTag(used[index]);
            }
        }
        // readers holds pointers into wideNames_, whose entries are never erased, so the names
        // stay valid across the relist and rebuild.
        if (relist) {
            if (!refreshReaders(readerCount, listChanged)) {
                return waited;
            }
            changed = changed || listChanged;
            rebuild();
        }
        // A quiet return changed no state. From the third in a row, each one pauses a second on
        // the stop event: returns 1 and 2 wait again at once, then 3, 4 and so on each pause 1 s
        // until a change resets the count.
        if (changed) {
            quietReturns = 0;
        } else if (++quietReturns >= kQuietReturnsBeforePause &&
                   WaitForSingleObject(stopEvent_.get(), 1000) == WAIT_OBJECT_0) {
            break;
        }
    }
    return waited;
}

bool PcscReceiver::refreshReaders(DWORD& readerCount, bool& changed) {
    SmartCardMemory<wchar_t> list(context_.get());
    // With SCARD_AUTOALLOCATE the API allocates the multi-string itself, stores its address
    // through list.receive() and sets length to its size in characters.
    DWORD length = SCARD_AUTOALLOCATE;
    const LONG result = SCardListReadersW(context_.get(), nullptr, reinterpret_cast<LPWSTR>(list.receive()), &length);
    std::vector<std::string> names;
    if (result == SCARD_S_SUCCESS) {
        for (std::wstring& wide : splitMultiString(list.get(), length)) {
            const std::string name = toUtf8(wide);
            // Kept as first stored: the wait's array points into these strings.
            wideNames_.try_emplace(name, std::move(wide));
            names.push_back(name);
        }
    } else if (result != SCARD_E_NO_READERS_AVAILABLE) {
        Log::info("USB card readers: the list of readers could not be read (0x%08lX)", code(result));
        return false;
    }
    // No readers is not a failure: the empty list makes the count 0 and every known reader gone.
    readerCount = static_cast<DWORD>(names.size());
    const PcscReaderStates::Changes changes = states_.setReaders(names);
    // Counts only used readers that came or went; skipped readers are logged but do not set
    // changed.
    changed = !changes.appeared.empty() || !changes.gone.empty();
    for (const std::string& name : changes.skipped) {
        Log::info("%s%s is not used: NfcReaders is %s", kReaderPrefix, name.c_str(),
                  MachineSettings::describeNfcReaders(choice_).c_str());
    }
    for (const std::string& name : changes.gone) {
        Log::info("%s%s is gone", kReaderPrefix, name.c_str());
        // Through the reader's ReaderEvents the close also reaches ReaderPresence.
        events(name).onState(false);
    }
    for (const std::string& name : changes.appeared) {
        Log::info("%s%s is open", kReaderPrefix, name.c_str());
        events(name).onState(true);
    }
    return true;
}

void PcscReceiver::forgetReaders() {
    // Reached when a context's round ends without a stop: every reader states_ held is reported
    // gone, and the next context lists them again and reports them as appearing.
    for (const std::string& name : states_.clear().gone) {
        Log::info("%s%s is gone", kReaderPrefix, name.c_str());
        events(name).onState(false);
    }
}

// One ReaderEvents per reader name, created on first use and kept for the receiver's life, so its
// open and loss counts last across contexts and relists.
ReaderEvents& PcscReceiver::events(const std::string& name) {
    std::unique_ptr<ReaderEvents>& slot = events_[name];
    if (!slot) {
        slot = std::make_unique<ReaderEvents>(kReaderPrefix + name);
    }
    return *slot;
}

void PcscReceiver::readTag(const std::string& name) {
    const std::string reader = kReaderPrefix + name;
    SecureString text;
    TagReadResult result;
    {
        // answerToReset gives the ATR that NfcTag::readText uses; a failed connect or ATR leaves
        // the card alone with one line.
        SmartCardConnection connection;
        LONG connected = connection.connect(context_.get(), wideNames_.at(name).c_str());
        std::vector<std::uint8_t> atr;
        if (connected == SCARD_S_SUCCESS) {
            connected = connection.answerToReset(atr);
        }
        if (connected != SCARD_S_SUCCESS) {
            Log::info("%s: a card could not be read (0x%08lX); left alone", reader.c_str(), code(connected));
            return;
        }
        SmartCardChannel channel(connection.get(), connection.protocol());
        result = NfcTag::readText(channel, atr, text);
        if (result == TagReadResult::lost) {
            Log::info("%s: the card went away while it was read (0x%08lX)", reader.c_str(), code(channel.lastError()));
            return;
        }
    }
    // The connection is closed: the card is free for others before its text goes on.
    if (result != TagReadResult::text) {
        Log::info("%s: card left alone: %s", reader.c_str(), describe(result));
        return;
    }
    const ErrorBudget::Scope scope(cardErrors_);
    CardPath::take(text.view(), reader.c_str(), CardText::LegacyForm::payload);
}
