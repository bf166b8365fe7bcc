/*
 * Parses a request head in steps that can stop at any byte and go on in the next call. state_
 * moves from method through target and version to fields, then done, and a failure parks it in
 * failed until reset(). The request line is read here; field lines go through scanner_, and each
 * field it hands over is stored and shown to framing_, which keep_alive() later asks. Positions
 * are kept as offsets from the request's first byte, not as pointers.
 */
#include "request_parser.hpp"

#include <algorithm>

#include "service/hub/ascii.hpp"
#include "syntax.hpp"

namespace orvane::hub::http1 {

namespace {

// Room for the fields of any usual request before the list has to grow.
constexpr std::size_t INITIAL_FIELDS = 32;

}  // namespace

RequestParser::RequestParser(HeadLimits limits) : limits_(limits) { fields_.reserve(INITIAL_FIELDS); }

// scanner_ is left alone: parse_request_line() resets it when the field section starts.
void RequestParser::reset() noexcept {
    state_ = State::method;
    error_ = ParseError::none;
    base_ = nullptr;
    at_ = method_end_ = target_at_ = target_end_ = fields_at_ = head_size_ = 0;
    http11_ = false;
    framing_ = FramingFields{};
    fields_.clear();
}

Verdict RequestParser::fail(ParseError e) noexcept {
    state_ = State::failed;
    error_ = e;
    return Verdict::error;
}

bool RequestParser::keep_alive() const noexcept {
    if (framing_.close()) return false;
    // Transfer-Encoding in an HTTP/1.0 request: its framing is faulty (RFC 9112 section 6.1),
    // so the connection ends after the reply, keep-alive or not.
    if (!http11_ && framing_.framing() == Framing::chunked) return false;
    return http11_ || framing_.keep_alive_token();
}

Field RequestParser::field(std::size_t i) const noexcept {
    const FieldSpan& span = fields_[i];
    return Field{view(span.name_at, span.name_size), view(span.value_at, span.value_size)};
}

Verdict RequestParser::parse(std::string_view received) {
    // Taken anew on every call, even after done or failed, since the buffer may have moved as it
    // grew; the stored offsets still fit.
    base_ = received.data();
    if (state_ == State::failed) return Verdict::error;
    if (state_ == State::done) return Verdict::complete;
    if (state_ != State::fields) {
        // The request line is parsed within its limit; a line that has not ended by then is too long.
        const std::string_view window = received.substr(0, limits_.request_line);
        const Verdict verdict = parse_request_line(window);
        if (verdict == Verdict::error) return verdict;
        if (verdict == Verdict::need_more) {
            // A line that fills the limit exactly, CRLF included, has completed by now, so
            // reaching this size unfinished means it is too long.
            if (received.size() >= limits_.request_line) return fail(ParseError::head_too_large);
            return verdict;
        }
    }
    const std::string_view window = received.substr(0, fields_at_ + limits_.field_section);
    const Verdict verdict = scanner_.scan(window, error_, [this](const FieldSpan& span) {
        fields_.push_back(span);
        return framing_.on_field(view(span.name_at, span.name_size), view(span.value_at, span.value_size));
    });
    if (verdict == Verdict::error) return fail(error_);
    if (verdict == Verdict::need_more) {
        if (received.size() - fields_at_ >= limits_.field_section) return fail(ParseError::head_too_large);
        return verdict;
    }
    head_size_ = scanner_.end();
    state_ = State::done;
    return Verdict::complete;
}

// request-line = method SP request-target SP HTTP-version CRLF
Verdict RequestParser::parse_request_line(std::string_view data) {
    const char* const p = data.data();
    const std::size_t end = data.size();
    std::size_t at = at_;
    switch (state_) {
    case State::method:
        while (at < end && is_token_char(p[at])) ++at;
        if (at == end) break;
        if (p[at] != ' ' || at == 0) return fail(ParseError::bad_method);
        // For "GET / HTTP/1.1" and its CRLF, method_end_ becomes 3, target_at_ 4, target_end_ 5
        // and fields_at_ 16.
        method_end_ = at++;
        target_at_ = at;
        state_ = State::target;
        [[fallthrough]];
    case State::target:
        while (at < end && is_target_char(p[at])) ++at;
        if (at == end) break;
        if (p[at] != ' ' || at == target_at_) return fail(ParseError::bad_target);
        target_end_ = at++;
        state_ = State::version;
        [[fallthrough]];
    case State::version: {
        // "HTTP/1.1" then CRLF, judged once all ten bytes are there.
        if (at + 8 > end) break;
        const std::string_view version = data.substr(at, 8);
        if (!version.starts_with("HTTP/") || !is_digit(version[5]) || version[6] != '.' || !is_digit(version[7]))
            return fail(ParseError::bad_version);
        if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) return fail(ParseError::bad_version);
        // The version is already judged with eight bytes in; at has not moved, so the next call
        // judges it again before it looks at the CRLF.
        if (at + 10 > end) break;
        if (p[at + 8] != '\r' || p[at + 9] != '\n') return fail(ParseError::bad_version);
        http11_ = version[7] == '1';
        at += 10;
        fields_at_ = at;
        // The scanner starts at this offset but is given the buffer from byte 0, so its spans fit
        // view() unchanged.
        scanner_.reset(at);
        state_ = State::fields;
        at_ = at;
        return Verdict::complete;
    }
    default:
        break;
    }
    // Keeps the place reached, so the next call does not read the same method or target bytes
    // again.
    at_ = at;
    return Verdict::need_more;
}

}  // namespace orvane::hub::http1
