#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/SecureWipe.h"
#include "shared/WipingAllocator.h"

// JSON that carries card texts or passwords: the credential record of a card and the display
// application's NFC messages. The parser's lexer keeps a raw copy of each token it reads (for its
// error messages) in a std::vector of the input's character type, which a plain std::allocator
// frees unwiped: a card text's or a password's token would stay in freed memory. Such text is
// therefore read as bytes of a type of our own, whose allocator wipes.
enum class SecureJsonByte : unsigned char {};

template <>
struct std::char_traits<SecureJsonByte> {
    using char_type = SecureJsonByte;
    using int_type = int;
    static constexpr int_type eof() noexcept { return -1; }
    static constexpr char_type to_char_type(int_type value) noexcept { return static_cast<char_type>(value); }
    static constexpr int_type to_int_type(char_type value) noexcept { return static_cast<int_type>(value); }
    static constexpr bool eq_int_type(int_type left, int_type right) noexcept { return left == right; }
};

template <>
class std::allocator<SecureJsonByte> {
public:
    using value_type = SecureJsonByte;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    allocator() noexcept = default;
    template <class U>
    allocator(const std::allocator<U>&) noexcept {}

    value_type* allocate(std::size_t count) { return static_cast<value_type*>(::operator new(count)); }
    void deallocate(value_type* block, std::size_t count) noexcept {
        secureWipe(block, count);
        ::operator delete(block);
    }

    friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

// A JSON tree whose texts, nodes and parse buffers all live in blocks of the wiping allocator: a
// plain tree frees the texts it held unwiped.
using SecureJsonText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecureJson = nlohmann::basic_json<std::map, std::vector, SecureJsonText, bool, std::int64_t, std::uint64_t,
                                        double, WipingAllocator>;

// The text as the parser reads it: one SecureJsonByte at a time.
class SecureJsonInput {
public:
    using char_type = SecureJsonByte;

    explicit SecureJsonInput(std::string_view text) : current_(text.data()), end_(text.data() + text.size()) {}

    std::char_traits<SecureJsonByte>::int_type get_character() noexcept {
        if (current_ == end_) {
            return std::char_traits<SecureJsonByte>::eof();
        }
        return static_cast<unsigned char>(*current_++);
    }

private:
    const char* current_;
    const char* end_;
};

// Parses `text` (strict JSON, no comments, nothing after the value) into `root`. Throws the
// library's parse_error for text that is not JSON; its message, which quotes the token it stopped
// at, is a plain string: the one block of the parse that is not wiped.
inline void parseSecureJson(std::string_view text, SecureJson& root) {
    nlohmann::detail::parser<SecureJson, SecureJsonInput>(SecureJsonInput(text)).parse(true, root);
}
