// Character classes and small grammar pieces of HTTP/1 messages (RFC 9110 / 9112): tokens,
// request-target characters, field values, comma-separated token lists, decimal numbers.
// Pure functions over bytes; the parsers in this folder build on them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "service/hub/ascii.hpp"

namespace orvane::hub::http1 {

namespace detail {

enum : std::uint8_t { TOKEN = 1, TARGET = 2, VALUE = 4 };

constexpr std::array<std::uint8_t, 256> make_char_classes() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        const bool alnum = is_alnum(static_cast<char>(c));
        if (alnum || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
            bits |= TOKEN;
        if (c > 0x20 && c != 0x7f) bits |= TARGET;
        if ((c >= 0x20 && c != 0x7f) || c == '\t') bits |= VALUE;
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}

inline constexpr std::array<std::uint8_t, 256> CHAR_CLASSES = make_char_classes();

}  // namespace detail

// tchar: "!#$%&'*+-.^_`|~", digits and letters.
inline bool is_token_char(char c) noexcept {
    return detail::CHAR_CLASSES[static_cast<unsigned char>(c)] & detail::TOKEN;
}

// A request-target character as the parser accepts it: any byte above SP except DEL
// (visible ASCII and obs-text). Finer checks belong to the target's own parser.
inline bool is_target_char(char c) noexcept {
    return detail::CHAR_CLASSES[static_cast<unsigned char>(c)] & detail::TARGET;
}

// A field-value character: HTAB, SP, visible ASCII or obs-text. Not CR, LF, NUL, DEL or
// another control.
inline bool is_value_char(char c) noexcept {
    return detail::CHAR_CLASSES[static_cast<unsigned char>(c)] & detail::VALUE;
}

// Walks a list of tokens separated by commas with optional whitespace around them, as in
// Connection: "close", "a, b", ", a ,, b ," (empty elements are allowed); two tokens with
// no comma between them, or any other character, is a malformed list.
class TokenListWalker {
public:
    explicit TokenListWalker(std::string_view list) noexcept : list_(list) {}
    // The next token, or nothing at the end of the list or when the list is malformed
    // (then malformed() is true).
    std::optional<std::string_view> next() noexcept;
    bool malformed() const noexcept { return malformed_; }

private:
    std::string_view list_;
    std::size_t at_ = 0;
    bool malformed_ = false;
};

// Whether the whole value is a well-formed token list.
bool is_token_list(std::string_view list) noexcept;

// One or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) noexcept;

}  // namespace orvane::hub::http1
