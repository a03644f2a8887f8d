#include "provider/CredentialStrings.h"

#include <windows.h>

#include <climits>

#include "shared/SecureWipe.h"

CredentialStrings::~CredentialStrings() {
    wipeString(domain);
    wipeString(userName);
    wipeString(password);
}

void wipeString(SecureWideString& text) {
    // Growing within the capacity never reallocates, so the wipe reaches every byte that was used.
    text.resize(text.capacity());
    secureWipe(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

void assignUtf8(SecureWideString& target, std::string_view text) {
    wipeString(target);
    if (text.empty() || text.size() > INT_MAX) {
        return;
    }
    const int bytes = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (length <= 0) {
        return;
    }
    // A reallocation here frees only the buffer wiped above.
    target.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, target.data(), length);
}
