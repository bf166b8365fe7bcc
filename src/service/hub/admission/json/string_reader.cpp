#include "string_reader.hpp"

#include <cstdint>
#include <optional>

#include "common/expected.hpp"
#include "service/hub/ascii.hpp"
#include "service/hub/utf8.hpp"

namespace orvane::hub::json {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The four hex digits after "\u". Too few bytes left is the end of the escape, not a bad
// digit, even when the bytes that are there are not hex.
expected<std::uint32_t, fault> read_hex4(cursor& c) {
    if (c.remaining() < 4) return unexpected{c.at_end_of_body(text::eof_hex_escape)};
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(c.peek());
        c.advance();
        if (digit < 0) return unexpected{c.after_taken(text::invalid_escape)};
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool is_leading_surrogate(std::uint32_t v) noexcept { return v >= 0xD800 && v <= 0xDBFF; }
bool is_trailing_surrogate(std::uint32_t v) noexcept { return v >= 0xDC00 && v <= 0xDFFF; }

// After "\u": one escape, or a surrogate pair written as two.
expected<std::uint32_t, fault> read_unicode_escape(cursor& c) {
    expected<std::uint32_t, fault> first = read_hex4(c);
    if (!first) return first;
    const std::uint32_t lead = *first;
    if (is_trailing_surrogate(lead)) return unexpected{c.after_taken(text::invalid_code_point)};
    if (!is_leading_surrogate(lead)) return lead;

    const std::size_t end_of_first = c.index();
    if (c.at_end()) return unexpected{c.at_end_of_body(text::eof_hex_escape)};
    if (c.peek() != '\\') return unexpected{cursor::at_index(text::lone_leading_surrogate, end_of_first)};
    c.advance();
    if (c.at_end()) return unexpected{c.at_end_of_body(text::eof_hex_escape)};
    if (c.peek() != 'u') return unexpected{cursor::at_index(text::lone_leading_surrogate, end_of_first)};
    c.advance();
    expected<std::uint32_t, fault> second = read_hex4(c);
    if (!second) return second;
    if (!is_trailing_surrogate(*second)) return unexpected{c.after_taken(text::lone_leading_surrogate)};
    return 0x10000 + ((lead - 0xD800) << 10) + (*second - 0xDC00);
}

// After the backslash.
maybe_fault read_escape(cursor& c, std::string* out) {
    if (c.at_end()) return c.at_end_of_body(text::eof_string);
    const unsigned char e = c.peek();
    c.advance();
    char plain = 0;
    switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            expected<std::uint32_t, fault> cp = read_unicode_escape(c);
            if (!cp) return std::move(cp).error();
            if (out) append_utf8(*out, *cp);
            return std::nullopt;
        }
        default: return c.after_taken(text::invalid_escape);
    }
    if (out) out->push_back(plain);
    return std::nullopt;
}

}  // namespace

maybe_fault read_string(cursor& c, std::string* out) {
    c.advance();  // the opening quote
    // Escapes always yield whole characters, so checking each raw run between escapes
    // on its own is the same as checking the decoded text. A bad run is only reported at
    // the closing quote: an unterminated string or a bad escape after it wins.
    bool utf8_ok = true;
    std::size_t run_start = c.index();
    const auto end_run = [&] {
        const std::string_view run = c.body().substr(run_start, c.index() - run_start);
        if (utf8_ok && !is_valid_utf8(run)) utf8_ok = false;
        if (out) out->append(run);
    };
    while (true) {
        if (c.at_end()) return c.at_end_of_body(text::eof_string);
        const unsigned char b = c.peek();
        if (b == '"') {
            end_run();
            c.advance();
            if (!utf8_ok) return c.after_taken(text::invalid_code_point);
            return std::nullopt;
        }
        if (b == '\\') {
            end_run();
            c.advance();
            if (maybe_fault f = read_escape(c, out)) return f;
            run_start = c.index();
            continue;
        }
        c.advance();
        if (b < 0x20) return c.after_taken(text::control_character);
    }
}

}  // namespace orvane::hub::json
