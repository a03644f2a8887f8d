// A winscard.dll for tests under Wine, whose own winscard.dll has only stubs: each smart-card call
// goes over a loopback socket to tests/pcsc/pcsc_bridge.py, which makes it against the Linux PC/SC
// daemon and answers in Windows' terms. Never shipped.
//
// The bridge's port comes from the environment variable VELMORA_PCSC_BRIDGE or, for programs
// started by the service manager (which do not see the test's environment), from the file
// pcsc-bridge.port beside this DLL.
//
// Calls borrow a connection from a pool and give it back when answered, so a call that blocks
// (SCardGetStatusChange) keeps its own connection while SCardCancel from another thread takes
// another one.
// The PCI structures are defined here, not imported.
#define WINSCARDDATA
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <winscard.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
// Exported data that SCARD_PCI_T0 and the like resolve to. Each entry gives its protocol and its
// own size; SCardTransmit forwards only the protocol.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

// Each request starts with one of these as a 32-bit field, numbered from 1 in declaration order:
// Establish is 1, Transmit 8 and End 11. Reordering the list changes what goes on the wire.
enum Operation : uint32_t {
    Establish = 1, Release, List, StatusChange, Cancel, Connect, Status, Transmit, Disconnect,
    Begin, End
};

// Set when the DLL loads; bridgePort needs it to find the folder this DLL was loaded from.
HMODULE g_module = nullptr;

// Builds one request body field by field. Fixed-width numbers are appended in the machine's own
// byte order, and variable data as a 32-bit length followed by the bytes, so text("ab") appends a
// four-byte length of 2 and then 'a' and 'b'.
class Request {
public:
    // The operation is always the first field, so every request names its call.
    explicit Request(Operation op) { u32(op); }
    Request& u32(uint32_t value) { return raw(&value, 4); }
    Request& u64(uint64_t value) { return raw(&value, 8); }
    Request& data(const void* bytes, size_t size) {
        u32(static_cast<uint32_t>(size));
        return raw(bytes, size);
    }
    Request& text(const std::string& value) { return data(value.data(), value.size()); }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    Request& raw(const void* bytes, size_t size) {
        const char* from = static_cast<const char*>(bytes);
        bytes_.insert(bytes_.end(), from, from + size);
        return *this;
    }
    std::vector<char> bytes_;
};

// An answer's fields; reading past its end marks it broken and gives zeros.
class Answer {
public:
    explicit Answer(std::vector<char> body) : body_(std::move(body)) {}
    // Fields must be read in the order the bridge wrote them. Once one read fails, every later
    // read also gives zero or an empty string.
    uint32_t u32() { uint32_t v = 0; take(&v, 4); return v; }
    uint64_t u64() { uint64_t v = 0; take(&v, 8); return v; }
    std::string data() {
        const uint32_t size = u32();
        // The room left is compared with the length: with 3 bytes left and a length of 5, the
        // answer is marked broken and gives an empty string.
        if (!ok_ || body_.size() - at_ < size) {
            ok_ = false;
            return {};
        }
        std::string value(body_.data() + at_, size);
        at_ += size;
        return value;
    }
    bool ok() const { return ok_; }

private:
    void take(void* to, size_t size) {
        if (!ok_ || body_.size() - at_ < size) {
            ok_ = false;
            return;
        }
        std::memcpy(to, body_.data() + at_, size);
        at_ += size;
    }
    std::vector<char> body_;
    // Read position; it advances only after a whole field is copied, so it never passes the body's
    // size.
    size_t at_ = 0;
    // Once false it stays false, which lets callers check ok() after reading all their fields.
    bool ok_ = true;
};

// Gives the bridge's port, or 0 when none is found, which call reports as no smart-card service.
// The environment variable is checked first; atoi gives 0 for text that is not a number.
uint16_t bridgePort() {
    if (const char* fromEnvironment = std::getenv("VELMORA_PCSC_BRIDGE")) {
        return static_cast<uint16_t>(std::atoi(fromEnvironment));
    }
    char path[MAX_PATH] = {};
    // A result of MAX_PATH means the path was cut short, so it is treated like a failure.
    const DWORD length = GetModuleFileNameA(g_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 0;
    }
    std::string file(path, length);
    // Keeps everything up to and including the last slash or backslash, so a DLL in folder d gives
    // d\pcsc-bridge.port. A missing or unreadable file leaves port at 0.
    file = file.substr(0, file.find_last_of("\\/") + 1) + "pcsc-bridge.port";
    std::ifstream in(file);
    int port = 0;
    in >> port;
    return static_cast<uint16_t>(port);
}

// Holds connected sockets between calls. Each socket is used by one call at a time, so a blocking
// call and a cancel never share a stream. Sockets given back stay open for reuse.
class Pool {
public:
    SOCKET take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The newest idle socket is reused under the lock. A new connection is opened outside
            // the lock, so a slow connect does not hold up other threads.
            if (!idle_.empty()) {
                SOCKET s = idle_.back();
                idle_.pop_back();
                return s;
            }
        }
        return open();
    }
    void give(SOCKET s) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(s);
    }

private:
    // Starts Winsock once per process, then reads the port again and connects on the loopback
    // address. Any failure gives INVALID_SOCKET.
    static SOCKET open() {
        static std::once_flag started;
        std::call_once(started, [] {
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);
        });
        const uint16_t port = bridgePort();
        if (port == 0) {
            return INVALID_SOCKET;
        }
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            return s;
        }
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        BOOL on = TRUE;
        // Turns off send coalescing, so each small request frame goes out at once instead of
        // waiting for more data.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        return s;
    }
    std::mutex mutex_;
    std::vector<SOCKET> idle_;
};

Pool& pool() {
    // Built on first use, with concurrent first callers made to wait for it; it lives until the
    // process ends.
    static Pool instance;
    return instance;
}

// send may take fewer bytes than asked, so the loop continues from where it stopped. An error or a
// zero return ends it with false.
bool sendAll(SOCKET s, const char* bytes, size_t size) {
    while (size > 0) {
        const int sent = send(s, bytes, static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// recv may return only part of the bytes. A return of zero means the bridge closed the connection
// and, like an error, gives false, so a short answer is never taken as complete.
bool receiveAll(SOCKET s, char* bytes, size_t size) {
    while (size > 0) {
        const int got = recv(s, bytes, static_cast<int>(size), 0);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Sends the request and gives the answer, whose first field is the call's result. A bridge that
// cannot be reached is a smart-card service that is not running.
Answer call(const Request& request, LONG* result) {
    SOCKET s = pool().take();
    if (s == INVALID_SOCKET) {
        *result = SCARD_E_NO_SERVICE;
        return Answer({});
    }
    // The exchange is a 4-byte length and the request bytes, answered by a 4-byte length and that
    // many bytes.
    const uint32_t size = static_cast<uint32_t>(request.bytes().size());
    uint32_t answerSize = 0;
    std::vector<char> body;
    bool ok = sendAll(s, reinterpret_cast<const char*>(&size), 4) &&
              sendAll(s, request.bytes().data(), size) &&
              receiveAll(s, reinterpret_cast<char*>(&answerSize), 4);
    if (ok) {
        body.resize(answerSize);
        ok = receiveAll(s, body.data(), answerSize);
    }
    // A socket that failed mid-exchange is closed instead of given back, because its stream may
    // hold part of an answer that would be read as the next call's reply. The call then reports
    // the service as stopped.
    if (!ok) {
        closesocket(s);
        *result = SCARD_E_SERVICE_STOPPED;
        return Answer({});
    }
    pool().give(s);
    Answer answer(std::move(body));
    *result = static_cast<LONG>(answer.u32());
    if (!answer.ok()) {
        *result = SCARD_F_COMM_ERROR;
    }
    return answer;
}

std::string narrow(const wchar_t* text) {
    // The first call measures the UTF-8 size including the final null. A size of 1 means an empty
    // string and 0 a failed conversion; both give an empty result.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string value(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, value.data(), size, nullptr, nullptr);
    // Drops the null the conversion wrote, leaving only the string's own terminator.
    value.pop_back();
    return value;
}

// Overload for the ANSI entry points, so one template can narrow either kind of reader name. A
// null pointer gives an empty name.
std::string narrow(const char* text) { return text ? std::string(text) : std::string(); }

std::wstring widen(const std::string& text) {
    // Returns early on empty input, because converting zero units gives a size of 0 rather than an
    // empty result.
    if (text.empty()) {
        return {};
    }
    // The length is passed explicitly, so no terminator is counted and the result holds exactly
    // the converted characters.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring value(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), value.data(), size);
    return value;
}

// Chooses how a UTF-8 string from the bridge becomes the caller's character type: unchanged for
// the A calls, widened for the W calls.
template <typename Char>
std::basic_string<Char> convert(const std::string& text);
template <>
std::basic_string<char> convert<char>(const std::string& text) { return text; }
template <>
std::basic_string<wchar_t> convert<wchar_t>(const std::string& text) { return widen(text); }

// Hands out a multi-string (or any buffer of Unit) the way WinSCard does: the size alone for a null
// buffer, a block the caller frees with SCardFreeMemory for SCARD_AUTOALLOCATE, or a copy into
// the caller's buffer when it is large enough.
template <typename Unit>
LONG handOut(const std::basic_string<Unit>& value, void* buffer, DWORD* size) {
    if (size == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // needed counts units of Unit, as WinSCard counts characters rather than bytes: a wide "A\0\0"
    // needs 3 units while 6 bytes are copied.
    const DWORD needed = static_cast<DWORD>(value.size());
    if (buffer == nullptr) {
        *size = needed;
        return SCARD_S_SUCCESS;
    }
    if (*size == SCARD_AUTOALLOCATE) {
        // One spare byte is added to the block. The block must be freed through SCardFreeMemory,
        // which frees it from the same process heap.
        void* block = HeapAlloc(GetProcessHeap(), 0, value.size() * sizeof(Unit) + 1);
        if (block == nullptr) {
            return SCARD_E_NO_MEMORY;
        }
        std::memcpy(block, value.data(), value.size() * sizeof(Unit));
        *static_cast<void**>(buffer) = block;
        *size = needed;
        return SCARD_S_SUCCESS;
    }
    const DWORD room = *size;
    *size = needed;
    if (room < needed) {
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, value.data(), value.size() * sizeof(Unit));
    return SCARD_S_SUCCESS;
}

template <typename Char>
LONG listReaders(SCARDCONTEXT context, Char* readers, DWORD* length) {
    LONG result;
    // The answer holds a count and then that many UTF-8 names.
    Answer answer = call(Request(List).u64(context), &result);
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    std::basic_string<Char> all;
    for (uint32_t count = answer.u32(); count > 0; --count) {
        all += convert<Char>(answer.data());
        all.push_back(Char(0));
    }
    // Each name gets its own null and one more ends the list: "A" and "B" give "A\0B\0\0", 5
    // units. With no readers the result is a single null.
    all.push_back(Char(0));
    return handOut(all, readers, length);
}

template <typename State>
LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, State* states, DWORD count) {
    if (count > 0 && states == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // The request carries the context, timeout and count, then for each reader its UTF-8 name, the
    // caller's current state and an empty data field.
    Request request(StatusChange);
    request.u64(context).u32(timeout).u32(count);
    for (DWORD i = 0; i < count; ++i) {
        request.text(narrow(states[i].szReader)).u32(states[i].dwCurrentState).data(nullptr, 0);
    }
    LONG result;
    Answer answer = call(request, &result);
    // A timeout still carries the readers' states, so only other failures return before the states
    // are read.
    if (result != SCARD_S_SUCCESS && result != static_cast<LONG>(SCARD_E_TIMEOUT)) {
        return result;
    }
    // If the bridge reports a different number of readers, the states are left as the caller had
    // them and only the result is returned.
    if (answer.u32() != count) {
        return result;
    }
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = answer.u32();
        const std::string atr = answer.data();
        // An ATR longer than rgbAtr is cut to fit, and cbAtr gives the number of bytes copied.
        states[i].cbAtr = static_cast<DWORD>(std::min(atr.size(), sizeof states[i].rgbAtr));
        std::memcpy(states[i].rgbAtr, atr.data(), states[i].cbAtr);
    }
    return result;
}

template <typename Char>
LONG connectTo(SCARDCONTEXT context, const Char* reader, DWORD share, DWORD protocols,
               SCARDHANDLE* card, DWORD* active) {
    if (reader == nullptr || card == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    LONG result;
    Answer answer = call(Request(Connect).u64(context).text(narrow(reader)).u32(share).u32(protocols),
                         &result);
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    *card = static_cast<SCARDHANDLE>(answer.u64());
    const DWORD protocol = answer.u32();
    if (active != nullptr) {
        *active = protocol;
    }
    return result;
}

template <typename Char>
LONG cardStatus(SCARDHANDLE card, Char* name, DWORD* nameLength, DWORD* state, DWORD* protocol,
                BYTE* atr, DWORD* atrLength) {
    LONG result;
    Answer answer = call(Request(Status).u64(card), &result);
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    // The reader name is returned as a multi-string of one name, ending in two nulls.
    std::basic_string<Char> names = convert<Char>(answer.data());
    names.push_back(Char(0));
    names.push_back(Char(0));
    // All fields are read in answer order before any output is written, so each is consumed even
    // when the caller does not want it.
    const DWORD cardState = answer.u32();
    const DWORD cardProtocol = answer.u32();
    const std::string atrBytes = answer.data();
    if (state != nullptr) {
        *state = cardState;
    }
    if (protocol != nullptr) {
        *protocol = cardProtocol;
    }
    // The name is handed out only when a length pointer is given, and the ATR only if the name
    // step succeeded. ATR sizes are counted in bytes, since it is a char string.
    if (nameLength != nullptr) {
        result = handOut(names, name, nameLength);
    }
    if (result == SCARD_S_SUCCESS && atrLength != nullptr) {
        result = handOut(atrBytes, atr, atrLength);
    }
    return result;
}

}  // namespace

extern "C" {

// Keeps the module handle for bridgePort. Thread attach and detach notices are turned off, since
// nothing here is per thread.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// The two reserved pointers are ignored and the scope is sent as given. The context handle is
// written only on success.
LONG WINAPI SCardEstablishContext(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    if (context == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    LONG result;
    Answer answer = call(Request(Establish).u32(scope), &result);
    if (result == SCARD_S_SUCCESS) {
        *context = static_cast<SCARDCONTEXT>(answer.u64());
    }
    return result;
}

// Release, Cancel, Disconnect and the transaction calls send only the handle, plus the disposition
// where there is one, and return only the result. Cancel travels on a different pooled connection
// from the blocked wait, which is how it reaches the bridge while the wait is pending.
LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
    LONG result;
    call(Request(Release).u64(context), &result);
    return result;
}

// Frees blocks that handOut allocated for SCARD_AUTOALLOCATE. The context is not needed, and a
// null pointer is ignored.
LONG WINAPI SCardFreeMemory(SCARDCONTEXT, LPCVOID memory) {
    if (memory != nullptr) {
        HeapFree(GetProcessHeap(), 0, const_cast<LPVOID>(memory));
    }
    return SCARD_S_SUCCESS;
}

// The group filter is ignored; every reader the bridge lists is returned.
LONG WINAPI SCardListReadersW(SCARDCONTEXT context, LPCWSTR, LPWSTR readers, LPDWORD length) {
    return listReaders(context, readers, length);
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
    return listReaders(context, readers, length);
}

LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states,
                                  DWORD count) {
    return getStatusChange(context, timeout, states, count);
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA states,
                                  DWORD count) {
    return getStatusChange(context, timeout, states, count);
}

LONG WINAPI SCardCancel(SCARDCONTEXT context) {
    LONG result;
    call(Request(Cancel).u64(context), &result);
    return result;
}

LONG WINAPI SCardConnectW(SCARDCONTEXT context, LPCWSTR reader, DWORD share, DWORD protocols,
                          LPSCARDHANDLE card, LPDWORD active) {
    return connectTo(context, reader, share, protocols, card, active);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                          LPSCARDHANDLE card, LPDWORD active) {
    return connectTo(context, reader, share, protocols, card, active);
}

LONG WINAPI SCardStatusW(SCARDHANDLE card, LPWSTR name, LPDWORD nameLength, LPDWORD state,
                         LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    return cardStatus(card, name, nameLength, state, protocol, atr, atrLength);
}

LONG WINAPI SCardStatusA(SCARDHANDLE card, LPSTR name, LPDWORD nameLength, LPDWORD state,
                         LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    return cardStatus(card, name, nameLength, state, protocol, atr, atrLength);
}

LONG WINAPI SCardTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST sendPci, LPCBYTE command,
                          DWORD commandLength, LPSCARD_IO_REQUEST, LPBYTE response,
                          LPDWORD responseLength) {
    if (sendPci == nullptr || command == nullptr || response == nullptr || responseLength == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    LONG result;
    // Only the protocol from the send structure is forwarded; the receive structure argument is
    // not used.
    Answer answer =
        call(Request(Transmit).u64(card).u32(sendPci->dwProtocol).data(command, commandLength), &result);
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    const std::string bytes = answer.data();
    // A reply larger than the caller's buffer copies nothing and sets the length to what is
    // needed. For example, 20 bytes into room for 16 gives SCARD_E_INSUFFICIENT_BUFFER and a
    // length of 20.
    if (bytes.size() > *responseLength) {
        *responseLength = static_cast<DWORD>(bytes.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(response, bytes.data(), bytes.size());
    *responseLength = static_cast<DWORD>(bytes.size());
    return result;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
    LONG result;
    call(Request(Disconnect).u64(card).u32(disposition), &result);
    return result;
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE card) {
    LONG result;
    call(Request(Begin).u64(card), &result);
    return result;
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    LONG result;
    call(Request(End).u64(card).u32(disposition), &result);
    return result;
}

}  // extern "C"
