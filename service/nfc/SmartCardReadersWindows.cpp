/*
 * Lists the PC/SC readers by name and converts a reader name to UTF-8. The list comes from a
 * single SCardListReadersW call that allocates its own buffer. A SmartCardMemory owns that buffer
 * and frees it on every return path, under the same context that allocated it.
 */
#include "service/nfc/SmartCardReaders.h"

#include "service/nfc/SmartCardMemory.h"

LONG listSmartCardReaders(SCARDCONTEXT context, std::vector<std::wstring>& names) {
    names.clear();
    SmartCardMemory<wchar_t> list(context);
    // SCARD_AUTOALLOCATE has the API allocate the buffer itself; on success `length` holds that
    // buffer's size in characters, and that size bounds the walk below.
    DWORD length = SCARD_AUTOALLOCATE;
    const LONG result = SCardListReadersW(context, nullptr, reinterpret_cast<LPWSTR>(list.receive()), &length);
    if (result == SCARD_E_NO_READERS_AVAILABLE) {
        return SCARD_S_SUCCESS;
    }
    if (result != SCARD_S_SUCCESS || list.get() == nullptr) {
        return result;
    }
    // Names one after the other, each ended by a null character, the list by an empty name.
    const wchar_t* const end = list.get() + length;
    for (const wchar_t* name = list.get(); name < end && *name != L'\0';) {
        std::wstring one(name);
        // Steps past the name and its null: for "A\0B\0\0" this yields "A", then "B", and the loop
        // stops at the empty name.
        name += one.size() + 1;
        names.push_back(std::move(one));
    }
    return SCARD_S_SUCCESS;
}

std::string readerNameUtf8(const std::wstring& name) {
    if (name.empty()) {
        return {};
    }
    // The first call has no buffer and returns the number of bytes needed. The length is passed
    // explicitly, so no terminating null is counted or written.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), size, nullptr, nullptr);
    return text;
}
