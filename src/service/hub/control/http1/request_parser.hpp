// A resumable, sans-I/O parser of HTTP/1.0 and HTTP/1.1 request heads (RFC 9112).
//
// The caller owns the bytes: it calls parse() with everything received for this request so
// far, starting at the request's first byte, and again with the same bytes plus more while the
// verdict is need_more. The parser goes on where it stopped, so a head that arrives a byte at a
// time costs no more than one that arrives whole. Once complete, the request line, the fields
// and the framing are known; method(), target() and field() are views into the buffer passed
// to the last parse() call, valid while that buffer is unchanged. The body (if any) starts at
// head_size().
//
// Strict where framing depends on it: CRLF line ends only (no bare CR or LF), no obs-fold, token
// field names with no whitespace before the colon, one Content-Length value, Transfer-Encoding
// only as chunked alone and never beside Content-Length. Limits: the request
// line and the field section may each be at most their limit in bytes (so an HTTP/1 peer can
// make the service hold at most their sum for a head).
//
// No allocation per request: the field list keeps its capacity across reset(), so a
// connection's parser grows it at most to the largest head that connection sent.
//
//   RequestParser parser;
//   switch (parser.parse(received)) {
//   case Verdict::need_more: read more, append, call again;
//   case Verdict::error:     answer 400 (431 for head_too_large) and close;
//   case Verdict::complete:  route on method(), target(), fields; read the body per framing();
//                            drop head_size() bytes; parser.reset() before the next request.
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "field_scanner.hpp"
#include "framing_fields.hpp"
#include "parse_status.hpp"

namespace orvane::hub::http1 {

struct HeadLimits {
    std::size_t request_line = 16 * 1024;   // the request line with its CRLF
    std::size_t field_section = 16 * 1024;  // all field lines and the empty line
};

struct Field {
    std::string_view name;   // as sent (compare case-insensitively)
    std::string_view value;  // without leading or trailing whitespace
};

class RequestParser {
public:
    explicit RequestParser(HeadLimits limits = {});

    // Forgets the request, keeping the field list's capacity.
    void reset() noexcept;

    // `received` must begin with the bytes passed before (if any) and may be longer.
    Verdict parse(std::string_view received);

    ParseError error() const noexcept { return error_; }

    // Valid once parse() said complete.
    std::size_t head_size() const noexcept { return head_size_; }
    std::string_view method() const noexcept { return view(0, method_end_); }
    std::string_view target() const noexcept { return view(target_at_, target_end_ - target_at_); }
    bool http11() const noexcept { return http11_; }
    Framing framing() const noexcept { return framing_.framing(); }
    std::uint64_t content_length() const noexcept { return framing_.content_length(); }
    // HTTP/1.1 stays open unless "Connection: close"; HTTP/1.0 only with "Connection:
    // keep-alive", without close and without Transfer-Encoding.
    bool keep_alive() const noexcept;

    std::size_t field_count() const noexcept { return fields_.size(); }
    Field field(std::size_t i) const noexcept;

private:
    enum class State : std::uint8_t { method, target, version, fields, done, failed };

    Verdict fail(ParseError e) noexcept;
    Verdict parse_request_line(std::string_view data);
    std::string_view view(std::size_t at, std::size_t size) const noexcept {
        return std::string_view(base_ + at, size);
    }

    HeadLimits limits_;
    State state_ = State::method;
    ParseError error_ = ParseError::none;
    const char* base_ = nullptr;
    std::size_t at_ = 0;
    std::size_t method_end_ = 0;
    std::size_t target_at_ = 0;
    std::size_t target_end_ = 0;
    std::size_t fields_at_ = 0;
    std::size_t head_size_ = 0;
    bool http11_ = false;
    FieldScanner scanner_;
    FramingFields framing_;
    std::vector<FieldSpan> fields_;
};

}  // namespace orvane::hub::http1
