// Faults of the start-body JSON reader and how they are rendered for the client.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::hub::json {

// A fault and the byte index whose line and column the client is told. The index, not a
// ready line/column pair, is kept so that the position is computed once, when rendered.
struct fault {
    std::string text;
    std::size_t index;
};

// The outcome of a step that yields nothing but may fail.
using maybe_fault = std::optional<fault>;

// The texts clients see; they are part of the interface and must not change.
namespace text {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view eof_hex_escape = "unexpected end of hex escape";
}  // namespace text

// "<text> at line L column C": L is one plus the line feeds before the index, C the bytes
// between the last of those line feeds and the index.
std::string render_fault(std::string_view body, const fault& f);

}  // namespace orvane::hub::json
