/*
 * Names the value found where another type was due, for use inside an "invalid type" fault.
 * read_found picks a reader by the first byte and moves the shared cursor through it. Scalars go
 * on to found_string or found_number for wording, while a syntax fault met on the way is returned
 * instead of a name. The cursor's final position matters, since the caller places its own fault
 * there.
 */
#include "found_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "literal_reader.hpp"
#include "service/hub/ascii.hpp"
#include "service/hub/utf8.hpp"
#include "string_reader.hpp"

namespace orvane::hub::json {
namespace {

void append_hex(std::string& out, std::uint32_t value) {
    std::array<char, 8> buf{};
    const std::to_chars_result hex = std::to_chars(buf.data(), buf.data() + buf.size(), value, 16);
    if (hex.ec != std::errc()) return;  // 8 hex digits hold every 32-bit value
    out.append(buf.data(), static_cast<std::size_t>(hex.ptr - buf.data()));
}

// Gives the shortest digits that read back as the same double, so 1.50 is shown as 1.5 and 2e0 as
// 2.0.
std::string found_double(double value) {
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    std::string digits(buf.data(), end);
    // A whole number still reads as a float to the client.
    if (digits.find_first_of(".e") == std::string::npos) digits += ".0";
    return "floating point `" + digits + "`";
}

}  // namespace

std::string found_string(std::string_view utf8) {
    std::string out = "string \"";
    // Advances by whole characters, so a multi-byte character is copied unsplit.
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const Utf8Char character = decode_utf8(utf8, i);  // valid: read_string checked it
        const std::uint32_t cp = character.code;
        i += character.length;
        switch (cp) {
            // Each `continue` goes on with the next character; only the default case reaches the
            // range test below.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += "\\u{";
            append_hex(out, cp);
            out += '}';
        } else {
            out.append(utf8.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string found_number(const number_value& value) {
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return "integer `" + std::to_string(*u) + "`";
    if (const auto* s = std::get_if<std::int64_t>(&value)) return "integer `" + std::to_string(*s) + "`";
    return found_double(std::get<double>(value));
}

expected<std::string, fault> read_found(cursor& c) {
    const unsigned char b = c.peek();
    // Reads the whole word before naming it, so a misspelling such as `nulx` is a syntax fault,
    // not a type fault.
    const auto literal = [&](std::string_view word, std::string found) -> expected<std::string, fault> {
        if (maybe_fault f = read_literal(c, word)) return unexpected{std::move(*f)};
        return found;
    };
    switch (b) {
        case 'n': return literal("null", "null");
        case 't': return literal("true", "boolean `true`");
        case 'f': return literal("false", "boolean `false`");
        case '[': return std::string("sequence");
        case '{': return std::string("map");
        case '"': {
            std::string decoded;
            if (maybe_fault f = read_string(c, &decoded)) return unexpected{std::move(*f)};
            return found_string(decoded);
        }
        default: break;
    }
    if (b == '-' || is_digit(b)) {
        expected<number_token, fault> token = read_number(c);
        if (!token) return unexpected{std::move(token).error()};
        expected<number_value, fault> value = number_value_of(*token);
        // A number too large for a double is reported as out of range and never gets as far as a
        // type fault.
        if (!value) return unexpected{std::move(value).error()};
        return found_number(*value);
    }
    return unexpected{c.at_looked(text::expected_value)};
}

}  // namespace orvane::hub::json
