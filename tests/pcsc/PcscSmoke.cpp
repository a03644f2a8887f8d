// Drives the smart-card calls the product makes, through the tests' winscard.dll, and prints what
// each gave, for pcsc_smoke_test.py to judge. Prints only identifiers and format bytes of the
// tags (UID, ATR, capability containers, lengths), never their content.
//
// Steps: list the readers; wait for a tag on each of the two readers (the test puts the second one
// only after "waiting"); read the Type 2 tag's UID and capability container and write one page
// inside a transaction; select the Type 4 tag's NDEF application and read its capability
// container and NDEF length; end a wait that would never return with SCardCancel from another
// thread; and see how an unknown reader and the Plug and Play reader answer.
// "pcsc_smoke restart": wait on the first reader while the test stops the reader daemon, then
// establish a new context until the daemon is back and list the readers again.
#include <windows.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns bytes into two uppercase hex digits each, so {0x3B, 0x8F} gives "3B8F". A size of zero
// gives an empty string, which is how callers print nothing for a field that is too short.
std::string hex(const BYTE* bytes, DWORD size) {
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// Prints one line per call and flushes at once. The test reading this output then sees each line,
// above all "waiting", while the program is still blocked in its next call.
void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

// Each wide character is converted to char one by one and keeps only its low byte, so only plain
// ASCII reader names print unchanged.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Sends one command; gives the response without its status word, and the status word.
std::vector<BYTE> send(SCARDHANDLE card, DWORD protocol, const std::vector<BYTE>& command, WORD* status) {
    // Room for 256 response bytes plus the two status bytes. length goes in as the buffer's size
    // and comes back as the number of bytes the card answered.
    BYTE response[258];
    DWORD length = sizeof response;
    const LONG result = SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                                      command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      response, &length);
    // A reply of fewer than two bytes has no status word, so it is treated like a failed call:
    // status 0 and an empty vector. Callers print whatever comes back, so a failure shows as an
    // empty field and 0000.
    if (result != SCARD_S_SUCCESS || length < 2) {
        say("transmit failed %08lX", static_cast<unsigned long>(result));
        *status = 0;
        return {};
    }
    *status = static_cast<WORD>(response[length - 2] << 8 | response[length - 1]);
    return std::vector<BYTE>(response, response + length - 2);
}

// Connects in shared mode, lets the driver choose T=0 or T=1, then prints SCardStatusW's view of
// the card. Returns false only when the connect itself fails; a failing status call is printed but
// still counts as connected.
bool connect(SCARDCONTEXT context, const std::wstring& reader, SCARDHANDLE* card, DWORD* protocol) {
    const LONG result = SCardConnectW(context, reader.c_str(), SCARD_SHARE_SHARED,
                                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card, protocol);
    // The protocol is printed even on failure, so callers set it to zero first to make that field
    // predictable.
    say("connect %s %08lX protocol %lu", narrow(reader).c_str(), static_cast<unsigned long>(result),
        static_cast<unsigned long>(*protocol));
    if (result != SCARD_S_SUCCESS) {
        return false;
    }
    DWORD state = 0, active = 0, atrLength = 0;
    LPWSTR names = nullptr;
    // With SCARD_AUTOALLOCATE the names argument is read as the address of a pointer that receives
    // a block. That is why names is cast here and later handed to SCardFreeMemory.
    DWORD namesLength = SCARD_AUTOALLOCATE;
    BYTE atr[36];
    atrLength = sizeof atr;
    const LONG status = SCardStatusW(*card, reinterpret_cast<LPWSTR>(&names), &namesLength, &state,
                                     &active, atr, &atrLength);
    say("status %08lX reader %s state %lu protocol %lu atr %s", static_cast<unsigned long>(status),
        names ? narrow(names).c_str() : "-", static_cast<unsigned long>(state),
        static_cast<unsigned long>(active), hex(atr, atrLength).c_str());
    // names stays null if the status call failed, and the free call is made either way.
    SCardFreeMemory(context, names);
    return true;
}

// Runs the Type 2 steps on a tag that is already present: UID, a 16-byte read that holds the
// capability container, and a one-page write inside a transaction. It then disconnects and leaves
// the card in place.
void readType2(SCARDCONTEXT context, const std::wstring& reader) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (!connect(context, reader, &card, &protocol)) {
        return;
    }
    WORD sw = 0;
    std::vector<BYTE> uid = send(card, protocol, {0xFF, 0xCA, 0x00, 0x00, 0x00}, &sw);
    say("type2 uid %s %04X", hex(uid.data(), static_cast<DWORD>(uid.size())).c_str(), sw);
    std::vector<BYTE> block = send(card, protocol, {0xFF, 0xB0, 0x00, 0x03, 0x10}, &sw);
    // The first four bytes of the read block print as cc and the fifth as tlv. A 16-byte reply
    // prints both; with fewer than six bytes the tlv field is empty, and with fewer than four so
    // is cc.
    say("type2 read %zu bytes %04X cc %s tlv %s", block.size(), sw,
        hex(block.data(), block.size() >= 4 ? 4 : 0).c_str(),
        hex(block.data() + (block.size() >= 6 ? 4 : 0), block.size() >= 6 ? 1 : 0).c_str());
    // The write is wrapped in a transaction so the begin and end results can be printed. Those
    // codes are printed even if the write itself failed.
    const LONG begin = SCardBeginTransaction(card);
    send(card, protocol, {0xFF, 0xD6, 0x00, 0x27, 0x04, 0xCA, 0xFE, 0x00, 0x01}, &sw);
    const LONG end = SCardEndTransaction(card, SCARD_LEAVE_CARD);
    say("type2 write page 39 %04X transaction %08lX %08lX", sw, static_cast<unsigned long>(begin),
        static_cast<unsigned long>(end));
    say("disconnect %08lX", static_cast<unsigned long>(SCardDisconnect(card, SCARD_LEAVE_CARD)));
}

// Runs the Type 4 steps: select the application, then two select-and-read pairs whose reads print
// as the capability container and the NDEF length. Each file select's status is overwritten by the
// read after it, so only the application select and the two reads are reported.
void readType4(SCARDCONTEXT context, const std::wstring& reader) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (!connect(context, reader, &card, &protocol)) {
        return;
    }
    WORD sw = 0;
    send(card, protocol, {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00}, &sw);
    say("type4 select application %04X", sw);
    send(card, protocol, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03}, &sw);
    std::vector<BYTE> cc = send(card, protocol, {0x00, 0xB0, 0x00, 0x00, 0x0F}, &sw);
    say("type4 cc %s %04X", hex(cc.data(), static_cast<DWORD>(cc.size())).c_str(), sw);
    send(card, protocol, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x04}, &sw);
    std::vector<BYTE> length = send(card, protocol, {0x00, 0xB0, 0x00, 0x00, 0x02}, &sw);
    say("type4 ndef length %s %04X", hex(length.data(), static_cast<DWORD>(length.size())).c_str(), sw);
    say("disconnect %08lX", static_cast<unsigned long>(SCardDisconnect(card, SCARD_LEAVE_CARD)));
}

// Shows how a pending wait and an open context answer when the reader daemon goes away, and that a
// fresh context works once the daemon is back.
int restartCheck() {
    SCARDCONTEXT context = 0;
    say("establish %08lX", static_cast<unsigned long>(
        SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context)));
    SCARD_READERSTATEW state = {};
    state.szReader = L"Virtual PCD 00 00";
    // A zero timeout with the zeroed current state returns at once with the reader's present
    // state. Copying that into the current state makes the next call block until something
    // changes, such as the daemon stopping.
    SCardGetStatusChangeW(context, 0, &state, 1);
    state.dwCurrentState = state.dwEventState;
    say("waiting");
    // "waiting" goes out first so the test knows the wait is about to start. The result printed
    // afterwards is what the daemon's stop produced, or a timeout after 30 seconds.
    say("wait %08lX", static_cast<unsigned long>(SCardGetStatusChangeW(context, 30000, &state, 1)));
    DWORD length = 0;
    // Asks the old context only for the list size, to print how a context made before the stop
    // answers.
    say("old context %08lX", static_cast<unsigned long>(SCardListReadersW(context, nullptr, nullptr, &length)));
    SCardReleaseContext(context);
    LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    say("establish while gone %08lX", static_cast<unsigned long>(result));
    // Retries every 100 ms, at most 300 times, which gives the daemon about 30 seconds to come
    // back. After that the list below runs with whatever context is held.
    for (int tries = 0; result != SCARD_S_SUCCESS && tries < 300; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    }
    LPWSTR readers = nullptr;
    length = SCARD_AUTOALLOCATE;
    result = SCardListReadersW(context, nullptr, reinterpret_cast<LPWSTR>(&readers), &length);
    // narrow stops at the first null, so only the first name of the multi-string prints.
    say("back %08lX first reader %s", static_cast<unsigned long>(result),
        result == SCARD_S_SUCCESS ? narrow(readers).c_str() : "-");
    SCardFreeMemory(context, readers);
    SCardReleaseContext(context);
    return 0;
}

}  // namespace

// Prints one line per step and returns 1 as soon as a step the rest depends on fails: no context,
// not exactly two readers, or a failed wait.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "restart") {
        return restartCheck();
    }
    SCARDCONTEXT context = 0;
    LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    say("establish %08lX", static_cast<unsigned long>(result));
    if (result != SCARD_S_SUCCESS) {
        return 1;
    }

    // Asked for the size first, then into our buffer: both ways the product may use.
    DWORD length = 0;
    result = SCardListReadersW(context, nullptr, nullptr, &length);
    // The reported length counts every unit including the final nulls, so the string holds the
    // whole multi-string. The loop below stops at the empty name that ends it; if the calls
    // failed, the zero-filled string ends the loop at once.
    std::wstring all(length, L'\0');
    result = SCardListReadersW(context, nullptr, all.data(), &length);
    std::vector<std::wstring> readers;
    for (const wchar_t* name = all.c_str(); *name; name += wcslen(name) + 1) {
        readers.emplace_back(name);
        say("reader %s", narrow(name).c_str());
    }
    // A four-unit buffer is expected to be too small for both names, so this line prints the error
    // the call gives in that case.
    DWORD small = 4;
    wchar_t tooSmall[4];
    say("list %08lX small buffer %08lX", static_cast<unsigned long>(result),
        static_cast<unsigned long>(SCardListReadersW(context, nullptr, tooSmall, &small)));
    if (readers.size() != 2) {
        return 1;
    }

    SCARD_READERSTATEW states[2] = {};
    for (int i = 0; i < 2; ++i) {
        states[i].szReader = readers[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // SCARD_STATE_UNAWARE with a zero timeout reports the current state of both readers without
    // waiting.
    result = SCardGetStatusChangeW(context, 0, states, 2);
    say("first look %08lX present %d %d", static_cast<unsigned long>(result),
        (states[0].dwEventState & SCARD_STATE_PRESENT) != 0, (states[1].dwEventState & SCARD_STATE_PRESENT) != 0);
    say("waiting");
    const auto waitStart = std::chrono::steady_clock::now();
    // Only the second reader ends the loop. Copying each event state into the current state makes
    // each call block for up to 30 seconds until either reader changes. A change on the first
    // reader just runs the loop again, while a timeout or any other error ends the program with 1.
    while (!(states[1].dwEventState & SCARD_STATE_PRESENT)) {
        states[0].dwCurrentState = states[0].dwEventState;
        states[1].dwCurrentState = states[1].dwEventState;
        result = SCardGetStatusChangeW(context, 30000, states, 2);
        if (result != SCARD_S_SUCCESS) {
            say("wait %08lX", static_cast<unsigned long>(result));
            return 1;
        }
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - waitStart).count();
    say("arrived after %lld ms atr %s", static_cast<long long>(waited),
        hex(states[1].rgbAtr, states[1].cbAtr).c_str());

    // The first listed reader is used for Type 2 and the second for Type 4, in the order the list
    // gave them.
    readType2(context, readers[0]);
    readType4(context, readers[1]);

    // A wait that nothing would end but SCardCancel, from another thread.
    SCARD_READERSTATEW unchanged = {};
    unchanged.szReader = readers[0].c_str();
    // The current state is the first reader's last seen event state, so the wait has nothing new
    // to report and blocks until it is cancelled.
    unchanged.dwCurrentState = states[0].dwEventState;
    LONG waitResult = 0;
    const auto cancelStart = std::chrono::steady_clock::now();
    std::thread waiter([&] { waitResult = SCardGetStatusChangeW(context, INFINITE, &unchanged, 1); });
    // The pause lets the waiter enter its call before the cancel is sent. The elapsed time printed
    // below includes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SCARDCONTEXT other = 0;
    // A second context is made while the wait still blocks, so this also shows a call getting
    // through during a blocking wait. It then serves the checks below in place of the cancelled
    // context.
    SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other);
    const LONG cancel = SCardCancel(context);
    waiter.join();
    const auto cancelled = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - cancelStart).count();
    say("cancel %08lX wait %08lX after %lld ms", static_cast<unsigned long>(cancel),
        static_cast<unsigned long>(waitResult), static_cast<long long>(cancelled));

    SCARD_READERSTATEW unknown = {};
    unknown.szReader = L"No such reader";
    say("unknown reader %08lX", static_cast<unsigned long>(SCardGetStatusChangeW(other, 0, &unknown, 1)));
    SCARD_READERSTATEW pnp = {};
    pnp.szReader = L"\\\\?PnP?\\Notification";
    // The Plug and Play name is asked with this fixed current state and a 100 ms timeout; only its
    // result code is printed.
    pnp.dwCurrentState = 2 << 16;
    say("pnp %08lX", static_cast<unsigned long>(SCardGetStatusChangeW(other, 100, &pnp, 1)));
    SCardReleaseContext(other);

    // The main context is released last, after the waiter thread has been joined, and the release
    // result is printed.
    say("release %08lX", static_cast<unsigned long>(SCardReleaseContext(context)));
    return 0;
}
