/*
 * Adapts the plain-type logon core to Windows' KERB_INTERACTIVE_UNLOCK_LOGON. Init turns the wide
 * C strings into views and lets the core check them and pick the message type. It then points the
 * Windows UNICODE_STRINGs back at the caller's own strings. Pack copies the Windows structure back
 * into the core's form and has the core pack it into a CoTaskMemAlloc buffer. The static checks
 * hold both builds to the same result codes and header layout.
 */
#include "provider/KerbInteractiveUnlockLogonWindows.h"

#include <objbase.h>

#include <cwchar>

#include "provider/KerbInteractiveUnlockLogon.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide texts are UTF-16 code units");
static_assert(ResultCode::kOk == S_OK && ResultCode::kFail == E_FAIL &&
              ResultCode::kInvalidArgument == E_INVALIDARG &&
              ResultCode::kOutOfMemory == E_OUTOFMEMORY &&
              ResultCode::kArithmeticOverflow == HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));
// The core writes a fixed 64-byte header at fixed offsets, so the Windows structure must have
// exactly that size.
static_assert(sizeof(KERB_INTERACTIVE_UNLOCK_LOGON) == 64, "the packed header is the 64-bit layout");

namespace {

std::optional<std::u16string_view> textOf(PCWSTR text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    // The core only copies the code units as bytes, never reads them as char16_t.
    return std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text));
}

UNICODE_STRING unicodeStringOf(const KerbLogonText& text, PCWSTR buffer) {
    UNICODE_STRING result{};
    result.Length = text.length;
    result.MaximumLength = text.maximumLength;
    result.Buffer = const_cast<PWSTR>(buffer);
    return result;
}

// Length serves as both lengths. Buffer must point at the text itself, not hold an offset, because
// the core copies Length bytes from it.
KerbLogonText logonTextOf(const UNICODE_STRING& text) {
    return KerbLogonText{text.Length, text.Length, reinterpret_cast<const char16_t*>(text.Buffer)};
}

}  // namespace

HRESULT kerbInteractiveUnlockLogonInit(PCWSTR domain, PCWSTR userName, PCWSTR password,
                                       int usageScenario, KERB_INTERACTIVE_UNLOCK_LOGON* logon) {
    if (logon == nullptr) {
        return E_INVALIDARG;
    }
    KerbUnlockLogon filled;
    const HRESULT result = kerbInteractiveUnlockLogonInit(textOf(domain), textOf(userName),
                                                          textOf(password), usageScenario, filled);
    if (FAILED(result)) {
        return result;
    }
    KERB_INTERACTIVE_UNLOCK_LOGON out{};
    out.Logon.MessageType = static_cast<KERB_LOGON_SUBMIT_TYPE>(filled.messageType);
    // The caller's strings become the Buffers, since the core's views cover the same code units,
    // each read up to its terminator.
    out.Logon.LogonDomainName = unicodeStringOf(filled.logonDomainName, domain);
    out.Logon.UserName = unicodeStringOf(filled.userName, userName);
    out.Logon.Password = unicodeStringOf(filled.password, password);
    *logon = out;
    return S_OK;
}

HRESULT kerbInteractiveUnlockLogonPack(const KERB_INTERACTIVE_UNLOCK_LOGON& logon, BYTE** buffer,
                                       ULONG* size) {
    // Checked before packing, so no buffer is allocated when there is nowhere to return it.
    if (buffer == nullptr || size == nullptr) {
        return E_INVALIDARG;
    }
    KerbUnlockLogon unpacked;
    unpacked.messageType = static_cast<std::int32_t>(logon.Logon.MessageType);
    unpacked.logonDomainName = logonTextOf(logon.Logon.LogonDomainName);
    unpacked.userName = logonTextOf(logon.Logon.UserName);
    unpacked.password = logonTextOf(logon.Logon.Password);
    std::uint8_t* packed = nullptr;
    std::uint32_t packedSize = 0;
    const HRESULT result = kerbInteractiveUnlockLogonPack(
        unpacked, [](std::size_t bytes) { return CoTaskMemAlloc(bytes); }, packed, packedSize);
    if (FAILED(result)) {
        return result;
    }
    *buffer = packed;
    *size = packedSize;
    return S_OK;
}
