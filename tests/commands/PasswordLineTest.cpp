/*
 * Tests that PasswordLine::read takes one password line from a byte source, strips a line end or a
 * UTF-8 byte order mark, and reports reads, empty input, failures and overlong lines. Input stands
 * in for piped standard input and records how many bytes were taken, so a test can check that read
 * stops at the line feed.
 */
#include "service/commands/PasswordLine.h"

#include <gtest/gtest.h>

namespace {

using PasswordLine::Result;

// Standard input as a script would pipe it; counts what was taken from it.
struct Input {
    std::string bytes;
    std::size_t taken = 0;
    bool failAtEnd = false;

    PasswordLine::Source source() {
        // Hands out at most `size` bytes per call; once all bytes are gone it returns 0 for end of
        // input, or -1 when failAtEnd asks for a read error.
        return [this](char* buffer, std::size_t size) -> long {
            if (taken == bytes.size()) {
                return failAtEnd ? -1 : 0;
            }
            const std::size_t count = std::min(size, bytes.size() - taken);
            bytes.copy(buffer, count, taken);
            taken += count;
            return static_cast<long>(count);
        };
    }
};

}  // namespace

// A lone carriage return stays in the password and only a final CR LF is cut. The last two cases
// keep the preset text, so read writes the password only when it returns Result::read.
TEST(PasswordLine, TakesTheFirstLineWithoutItsEnd) {
    const struct {
        const char* name;
        std::string input;
        Result result;
        std::string password;
    } cases[] = {
        {"line end", "Secret-1\n", Result::read, "Secret-1"},
        {"Windows line end", "Secret-1\r\n", Result::read, "Secret-1"},
        {"no line end", "Secret-1", Result::read, "Secret-1"},
        {"spaces kept", " pass word \n", Result::read, " pass word "},
        {"only the first line", "first\nsecond\n", Result::read, "first"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBFJ\xC3\xA9r\xC3\xB4me\r\n", Result::read, "J\xC3\xA9r\xC3\xB4me"},
        {"a lone carriage return inside", "a\rb\n", Result::read, "a\rb"},
        {"an empty line", "\n", Result::read, ""},
        {"nothing at all", "", Result::noInput, "untouched"},
        {"endless", std::string(PasswordLine::kMaximumLength + 1, 'x'), Result::tooLong, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input{c.input};
        // Filled beforehand so that a case which must not write the password can show it was left
        // alone.
        SecureString password(std::string_view("untouched"));
        EXPECT_EQ(PasswordLine::read(input.source(), password), c.result);
        EXPECT_EQ(password.view(), c.password);
    }
}

TEST(PasswordLine, LeavesWhatFollowsTheLineInTheInput) {
    Input input{"first\nsecond\n"};
    SecureString password;
    ASSERT_EQ(PasswordLine::read(input.source(), password), Result::read);
    // Six is the length of "first\n", so read must ask for no more bytes than reach the line feed.
    EXPECT_EQ(input.taken, 6u);
}

TEST(PasswordLine, AReadErrorIsNoPassword) {
    // "Secret" arrives and then the source fails, so even bytes already taken yield
    // Result::failed.
    Input input{"Secret", 0, true};
    SecureString password(std::string_view("untouched"));
    EXPECT_EQ(PasswordLine::read(input.source(), password), Result::failed);
    EXPECT_EQ(password.view(), "untouched");
}

// Exactly kMaximumLength bytes before the line feed are still read, one byte fewer than the
// endless case that gives tooLong.
TEST(PasswordLine, TheLongestPasswordIsRead) {
    Input input{std::string(PasswordLine::kMaximumLength, 'x') + "\n"};
    SecureString password;
    EXPECT_EQ(PasswordLine::read(input.source(), password), Result::read);
    EXPECT_EQ(password.size(), PasswordLine::kMaximumLength);
}
