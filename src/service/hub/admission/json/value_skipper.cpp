/*
 * Walks one JSON value on the cursor without building it, with a loop in place of recursion. The
 * outer loop stands wherever a value is due; the inner loop decides what may follow a value that
 * is complete. Both work from one stack of expected closers, whose top also tells whether the walk
 * is in a list or an object. The first fault from any reader ends the walk and is returned
 * unchanged.
 */
#include "value_skipper.hpp"

#include <vector>

#include "literal_reader.hpp"
#include "number_reader.hpp"
#include "service/hub/ascii.hpp"
#include "string_reader.hpp"

namespace orvane::hub::json {
namespace {

// A member name and its ":"; whitespace before the name is already skipped.
maybe_fault skip_member_name(cursor& c) {
    if (c.at_end()) return c.at_end_of_body(text::eof_object);
    if (c.peek() != '"') return c.at_looked(text::key_must_be_string);
    // No names are collected or compared, so a name repeated within a skipped object is not a
    // fault.
    if (maybe_fault f = read_string(c, nullptr)) return f;
    return read_name_separator(c);
}

// One scalar; nothing when `b` opens a container instead.
maybe_fault skip_scalar(cursor& c, unsigned char b) {
    switch (b) {
        case 'n': return read_literal(c, "null");
        case 't': return read_literal(c, "true");
        case 'f': return read_literal(c, "false");
        case '"': return read_string(c, nullptr);
        default: break;
    }
    // The token is dropped; only its fault matters here.
    if (b == '-' || is_digit(b)) {
        expected<number_token, fault> token = read_number(c);
        if (!token) return std::move(token).error();
        return std::nullopt;
    }
    // A closer where a value is due also ends up here: in {"a":} the '}' gives expected_value.
    return c.at_looked(text::expected_value);
}

}  // namespace

maybe_fault read_name_separator(cursor& c) {
    const std::optional<unsigned char> b = c.peek_past_whitespace();
    if (!b) return c.at_end_of_body(text::eof_object);
    if (*b != ':') return c.at_looked(text::expected_colon);
    // Only the colon is consumed; whitespace after it is left for whoever reads the value.
    c.advance();
    return std::nullopt;
}

maybe_fault skip_value(cursor& c) {
    // Closers (']' or '}') of the containers still open, innermost last.
    std::vector<char> open;
    while (true) {
        // A value is due here.
        const std::optional<unsigned char> b = c.peek_past_whitespace();
        if (!b) return c.at_end_of_body(text::eof_value);
        if (*b == '[' || *b == '{') {
            const char closer = *b == '[' ? ']' : '}';
            c.advance();
            const std::optional<unsigned char> next = c.peek_past_whitespace();
            if (!next) return c.at_end_of_body(closer == ']' ? text::eof_list : text::eof_object);
            if (*next != static_cast<unsigned char>(closer)) {
                if (closer == '}') {
                    // The outer loop expects to stand at a value, so an object's first name and
                    // colon must be read before going round again.
                    if (maybe_fault f = skip_member_name(c)) return f;
                }
                open.push_back(closer);
                continue;
            }
            c.advance();  // an empty container is a complete value
        } else if (maybe_fault f = skip_scalar(c, *b)) {
            return f;
        }

        // A value is complete: close the containers it completes, then either finish or
        // move on to the next element or member.
        while (true) {
            // The outermost value is done. Whatever follows it stays unread for the caller.
            if (open.empty()) return std::nullopt;
            const char closer = open.back();
            const bool in_list = closer == ']';
            const std::optional<unsigned char> next = c.peek_past_whitespace();
            if (!next) return c.at_end_of_body(in_list ? text::eof_list : text::eof_object);
            if (*next == static_cast<unsigned char>(closer)) {
                c.advance();
                open.pop_back();
                // A closed container is itself a complete value of its parent, so the test
                // repeats. In [[1]] the two closers after the 1 empty the stack one by one.
                continue;
            }
            if (*next != ',') {
                return c.at_looked(in_list ? text::expected_list_comma_or_end : text::expected_object_comma_or_end);
            }
            c.advance();
            const std::optional<unsigned char> after = c.peek_past_whitespace();
            // Tested before the next value is tried, so [1,] reports trailing_comma and not
            // expected_value. A wrong closer, as in [1,}, passes this test and fails as a value.
            if (after && *after == static_cast<unsigned char>(closer)) return c.at_looked(text::trailing_comma);
            if (in_list) {
                if (!after) return c.at_end_of_body(text::eof_value);
            } else if (maybe_fault f = skip_member_name(c)) {
                return f;
            }
            break;
        }
    }
}

}  // namespace orvane::hub::json
