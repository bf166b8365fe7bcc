/*
 * Decodes a start body in one forward pass over a single cursor. decode_start_params hands the
 * cursor to read_record, which chooses the object or the list reader by the first byte past
 * whitespace; both read their strings through read_text_field. The first fault ends the reading
 * and travels up as a text with a byte index, becoming a line and column only in
 * decode_start_params. On success each form reader has taken its closing bracket, which the final
 * check for trailing bytes depends on.
 */
#include "start_params_decoder.hpp"

#include <optional>

#include "service/hub/admission/json/cursor.hpp"
#include "service/hub/admission/json/found_text.hpp"
#include "service/hub/admission/json/string_reader.hpp"
#include "service/hub/admission/json/value_skipper.hpp"

namespace orvane::hub {
namespace {

using json::cursor;
using json::fault;
using json::maybe_fault;
namespace text = json::text;

constexpr std::string_view record_name = "struct StartParams";
constexpr std::string_view record_as_list = "struct StartParams with 2 elements";

// Record-level faults are placed where reading stopped, so they say how far the body
// was read when it was refused.
fault record_fault(const cursor& c, std::string text) { return {std::move(text), c.index()}; }

// `count` is the number of elements read before the list closed.
fault invalid_length(const cursor& c, int count) {
    return record_fault(c, "invalid length " + std::to_string(count) + ", expected " + std::string(record_as_list));
}

// A member value or list element that must be a string.
maybe_fault read_text_field(cursor& c, std::string& out) {
    const std::optional<unsigned char> b = c.peek_past_whitespace();
    if (!b) return c.at_end_of_body(text::eof_value);
    if (*b == '"') return json::read_string(c, &out);
    expected<std::string, fault> found = json::read_found(c);
    if (!found) return std::move(found).error();
    // Made after read_found has moved the cursor, so a scalar is placed by its last byte and an
    // array or object just before its bracket.
    return record_fault(c, "invalid type: " + *found + ", expected a string");
}

expected<StartParams, fault> read_list_form(cursor& c) {
    c.advance();  // '['
    StartParams params;

    std::optional<unsigned char> b = c.peek_past_whitespace();
    if (!b) return unexpected{c.at_end_of_body(text::eof_list)};
    if (*b == ']') {
        // The bracket is taken first so that it counts as read: `[]` is refused at column 2.
        c.advance();
        return unexpected{invalid_length(c, 0)};
    }
    if (maybe_fault f = read_text_field(c, params.path)) return unexpected{std::move(*f)};

    b = c.peek_past_whitespace();
    if (!b) return unexpected{c.at_end_of_body(text::eof_list)};
    if (*b == ']') {
        c.advance();
        return unexpected{invalid_length(c, 1)};
    }
    if (*b != ',') return unexpected{c.at_looked(text::expected_list_comma_or_end)};
    c.advance();
    b = c.peek_past_whitespace();
    // After a comma a value is due, so the body ending here is a missing value, not an open list.
    if (!b) return unexpected{c.at_end_of_body(text::eof_value)};
    if (*b == ']') return unexpected{c.at_looked(text::trailing_comma)};
    if (maybe_fault f = read_text_field(c, params.arg)) return unexpected{std::move(*f)};

    b = c.peek_past_whitespace();
    if (!b) return unexpected{c.at_end_of_body(text::eof_list)};
    if (*b == ']') {
        c.advance();
        return params;
    }
    if (*b == ',') {
        c.advance();
        // A third element is refused unread: `["a","b","c"]` gives trailing characters at column
        // 10, while `["a","b",]` gives a trailing comma there.
        const std::optional<unsigned char> after = c.peek_past_whitespace();
        if (after && *after == ']') return unexpected{c.at_looked(text::trailing_comma)};
    }
    return unexpected{c.at_looked(text::trailing_characters)};
}

expected<StartParams, fault> read_object_form(cursor& c) {
    c.advance();  // '{'
    // Optionals tell a member that never came from one given as an empty string.
    std::optional<std::string> path;
    std::optional<std::string> arg;
    bool first = true;
    while (true) {
        std::optional<unsigned char> b = c.peek_past_whitespace();
        if (!b) return unexpected{c.at_end_of_body(text::eof_object)};
        if (*b == '}') {
            c.advance();
            // With both members absent, only `path` is reported.
            if (!path) return unexpected{record_fault(c, "missing field `path`")};
            if (!arg) return unexpected{record_fault(c, "missing field `arg`")};
            return StartParams{std::move(*path), std::move(*arg)};
        }
        // The first member needs no comma before it, so `{,` fails as a key that is not a string.
        if (!first) {
            if (*b != ',') return unexpected{c.at_looked(text::expected_object_comma_or_end)};
            c.advance();
            b = c.peek_past_whitespace();
            if (!b) return unexpected{c.at_end_of_body(text::eof_value)};
            if (*b == '}') return unexpected{c.at_looked(text::trailing_comma)};
        }
        first = false;
        if (*b != '"') return unexpected{c.at_looked(text::key_must_be_string)};

        std::string name;
        if (maybe_fault f = json::read_string(c, &name)) return unexpected{std::move(*f)};
        std::optional<std::string>* field = name == "path" ? &path : name == "arg" ? &arg : nullptr;
        // Only the two known members are tested; an unknown name may repeat.
        if (field && field->has_value()) {
            // Refused before its value is looked at; the whitespace up to the ':' still
            // counts as read.
            c.peek_past_whitespace();
            return unexpected{record_fault(c, "duplicate field `" + name + "`")};
        }
        if (maybe_fault f = json::read_name_separator(c)) return unexpected{std::move(*f)};
        if (!field) {
            // An unknown member's value is read past and dropped, leaving the cursor ready for the
            // next comma or brace.
            if (maybe_fault f = json::skip_value(c)) return unexpected{std::move(*f)};
            continue;
        }
        std::string value;
        if (maybe_fault f = read_text_field(c, value)) return unexpected{std::move(*f)};
        *field = std::move(value);
    }
}

expected<StartParams, fault> read_record(cursor& c) {
    const std::optional<unsigned char> b = c.peek_past_whitespace();
    if (!b) return unexpected{c.at_end_of_body(text::eof_value)};
    if (*b == '{') return read_object_form(c);
    if (*b == '[') return read_list_form(c);
    // A body of `5` ends as "invalid type: integer `5`, expected struct StartParams" at column 1.
    expected<std::string, fault> found = json::read_found(c);
    if (!found) return unexpected{std::move(found).error()};
    return unexpected{record_fault(c, "invalid type: " + *found + ", expected " + std::string(record_name))};
}

}  // namespace

expected<StartParams, std::string> decode_start_params(std::string_view body) {
    cursor c(body);
    expected<StartParams, fault> params = read_record(c);
    if (!params) return unexpected{json::render_fault(body, params.error())};
    // Only whitespace may follow the value, so `{...} x` is refused at the x even though the
    // record was complete.
    if (c.peek_past_whitespace()) return unexpected{json::render_fault(body, c.at_looked(text::trailing_characters))};
    return std::move(params).value();
}

}  // namespace orvane::hub
