// Character classes and small grammar pieces of HTTP/1 messages (RFC 9110 / 9112): tokens,
// request-target characters, field values, comma-separated token lists, decimal numbers.
// Pure functions over bytes; the parsers in this folder build on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::hub::http1 {

// tchar: "!#$%&'*+-.^_`|~", digits and letters.
bool is_token_char(char c) noexcept;

// A request-target character as the parser accepts it: any byte above SP except DEL
// (visible ASCII and obs-text). Finer checks belong to the target's own parser.
bool is_target_char(char c) noexcept;

// A field-value character: HTAB, SP, visible ASCII or obs-text. Not CR, LF, NUL, DEL or
// another control.
bool is_value_char(char c) noexcept;

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b) noexcept;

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
