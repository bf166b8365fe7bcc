// The service's one reading of UTF-8. JSON strings in a start body and the lines a child
// writes to standard error must pass is_valid_utf8; the audit trail and the start body's
// error text walk their values with decode_utf8.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::hub {

// The length of the sequence `byte` begins, read from its high bits alone: 1 for ASCII
// (0x00-0x7F), 0 for a continuation byte (0x80-0xBF), 2 for 0xC0-0xDF, 3 for 0xE0-0xEF and
// 4 for 0xF0-0xFF. Whether the sequence is valid is decode_utf8's to say: one begun by 0xC0,
// 0xC1 or 0xF5-0xFF never is.
constexpr std::size_t utf8_sequence_length(unsigned char byte) noexcept {
    return byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

constexpr bool is_utf8_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// One character as decode_utf8 reads it.
struct Utf8Char {
    char32_t code = 0;        // the code point; U+FFFD when not valid
    std::size_t length = 0;   // the bytes read (see decode_utf8)
    bool valid = false;
};

// The character that starts at bytes[at] (at < bytes.size()). A sequence is valid when it is
// complete before the end of `bytes`, is not an overlong form, and is not a surrogate (U+D800
// to U+DFFF) or above U+10FFFF; `length` is then its 1 to 4 bytes. When it is not, `length`
// (1 to 3) counts the lead byte and the continuation bytes after it that could still have
// begun a valid sequence: none of them starts a character, and reading goes on after them.
Utf8Char decode_utf8(std::string_view bytes, std::size_t at) noexcept;

// True when all of `bytes` is valid UTF-8 as decode_utf8 reads it.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace orvane::hub
