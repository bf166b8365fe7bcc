// Scans a field section (the header fields of a head, or the trailers of a chunked body) up to
// and including its empty line, resumably: called again with the same bytes plus more, it
// goes on where it stopped. Field lines are checked as RFC 9112 section 5 asks of a strict
// recipient: a token name directly followed by ':', a value of visible characters, SP, HTAB
// and obs-text, every line ending in CRLF; a line that begins with SP or HTAB (obs-fold) is
// refused rather than joined.
//
// Positions are offsets into the caller's buffer, so the buffer may move between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse_status.hpp"
#include "syntax.hpp"

namespace orvane::hub::http1 {

// One field line, as offsets into the buffer that was scanned. The value has no leading or
// trailing whitespace.
struct FieldSpan {
    std::uint32_t name_at;
    std::uint32_t name_size;
    std::uint32_t value_at;
    std::uint32_t value_size;
};

class FieldScanner {
public:
    // Starts a new section at offset `at` of the buffer.
    void reset(std::size_t at) noexcept {
        at_ = at;
        state_ = State::line_start;
    }

    // Scans `data` (the buffer from its beginning, possibly cut short by the caller's limit)
    // from where the last call stopped. Calls on_field(FieldSpan) -> ParseError for each whole
    // field line; an error it returns ends the scan. Once complete, end() is the offset just
    // past the empty line.
    template <typename OnField>
    Verdict scan(std::string_view data, ParseError& error, OnField&& on_field);

    std::size_t end() const noexcept { return at_; }

private:
    enum class State : std::uint8_t { line_start, name, before_value, value, after_line };

    std::size_t at_ = 0;
    State state_ = State::line_start;
    std::size_t name_at_ = 0;
    std::size_t name_end_ = 0;
    std::size_t value_at_ = 0;
    std::size_t value_end_ = 0;
};

template <typename OnField>
Verdict FieldScanner::scan(std::string_view data, ParseError& error, OnField&& on_field) {
    const char* const p = data.data();
    const std::size_t end = data.size();
    std::size_t at = at_;
    const auto fail = [&](ParseError e) {
        at_ = at;
        error = e;
        return Verdict::error;
    };
    for (;;) {
        switch (state_) {
        case State::line_start:
            // Two bytes tell the empty line from a field line.
            if (at + 2 > end) {
                at_ = at;
                return Verdict::need_more;
            }
            if (p[at] == '\r') {
                if (p[at + 1] != '\n') return fail(ParseError::bad_line_ending);
                at_ = at + 2;
                return Verdict::complete;
            }
            name_at_ = at;
            state_ = State::name;
            [[fallthrough]];
        case State::name:
            while (at < end && is_token_char(p[at])) ++at;
            if (at == end) {
                at_ = at;
                return Verdict::need_more;
            }
            if (p[at] != ':' || at == name_at_) return fail(ParseError::bad_field_name);
            name_end_ = at++;
            state_ = State::before_value;
            [[fallthrough]];
        case State::before_value:
            while (at < end && (p[at] == ' ' || p[at] == '\t')) ++at;
            if (at == end) {
                at_ = at;
                return Verdict::need_more;
            }
            value_at_ = at;
            state_ = State::value;
            [[fallthrough]];
        case State::value:
            while (at < end && is_value_char(p[at])) ++at;
            if (at == end) {
                at_ = at;
                return Verdict::need_more;
            }
            if (p[at] != '\r') return fail(ParseError::bad_field_value);
            if (at + 1 == end) {
                at_ = at;
                return Verdict::need_more;
            }
            if (p[at + 1] != '\n') return fail(ParseError::bad_line_ending);
            value_end_ = at;
            at += 2;
            state_ = State::after_line;
            [[fallthrough]];
        case State::after_line: {
            // The next line's first byte shows whether this one is continued (obs-fold).
            if (at == end) {
                at_ = at;
                return Verdict::need_more;
            }
            if (p[at] == ' ' || p[at] == '\t') return fail(ParseError::folded_field);
            while (value_end_ > value_at_ && (p[value_end_ - 1] == ' ' || p[value_end_ - 1] == '\t')) --value_end_;
            const FieldSpan span{static_cast<std::uint32_t>(name_at_), static_cast<std::uint32_t>(name_end_ - name_at_),
                                 static_cast<std::uint32_t>(value_at_),
                                 static_cast<std::uint32_t>(value_end_ - value_at_)};
            if (const ParseError e = on_field(span); e != ParseError::none) return fail(e);
            state_ = State::line_start;
            break;
        }
        }
    }
}

}  // namespace orvane::hub::http1
