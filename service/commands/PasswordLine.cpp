/*
 * Reads one line from `source` one byte at a time, stopping at '\n' or at the end of input, then
 * removes one trailing '\r' and a leading UTF-8 byte order mark.
 */
#include "service/commands/PasswordLine.h"

#include <string_view>

namespace PasswordLine {

Result read(const Source& source, SecureString& password) {
    SecureString line;
    bool anyByte = false;
    for (;;) {
        char byte = '\0';
        const long count = source(&byte, 1);
        if (count < 0) {
            return Result::failed;
        }
        // A '\n' alone sets anyByte, so an empty line is read as an empty value. Only the end of
        // input with no byte at all is noInput.
        if (count == 0 || byte == '\n') {
            anyByte = anyByte || count > 0;
            break;
        }
        anyByte = true;
        // The size is checked before each byte is added, so exactly kMaximumLength bytes fit and
        // one more gives tooLong.
        if (line.size() >= kMaximumLength) {
            return Result::tooLong;
        }
        line.push_back(byte);
    }
    if (!anyByte) {
        return Result::noInput;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.view().substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        password = SecureString(line.view().substr(kByteOrderMark.size()));
    } else {
        password = std::move(line);
    }
    return Result::read;
}

}  // namespace PasswordLine
