// The fields that decide how a request is framed and whether its connection stays open:
// Content-Length, Transfer-Encoding and Connection. Fed each field line in order, it keeps
// what they say and refuses the combinations that would let two parties disagree on where
// the request ends (RFC 9112 section 6):
//   - Content-Length: one decimal value; a comma list or repeated fields are accepted only when
//     every value is the same; refused together with chunked.
//   - Transfer-Encoding: chunked, once, and no other coding (the service decodes none: 501);
//     chunked twice or not last cannot be framed by a server and is refused, as is
//     Transfer-Encoding together with Content-Length or after chunked.
//   - Connection (and the legacy Proxy-Connection): a token list; "close" and "keep-alive".
#pragma once

#include <cstdint>
#include <string_view>

#include "parse_status.hpp"

namespace orvane::hub::http1 {

enum class Framing : std::uint8_t {
    none,     // no body (neither Content-Length nor Transfer-Encoding)
    length,   // Content-Length bytes (possibly 0)
    chunked,  // chunked transfer coding
};

class FramingFields {
public:
    // A field of the head. Returns the error that refuses the request, or ParseError::none.
    ParseError on_field(std::string_view name, std::string_view value) noexcept;
    // A trailer field: it frames nothing, but a Content-Length or Transfer-Encoding there is
    // refused as in the head, and Connection must still be a token list.
    ParseError on_trailer(std::string_view name, std::string_view value) noexcept;

    Framing framing() const noexcept;
    std::uint64_t content_length() const noexcept { return length_; }
    bool close() const noexcept { return close_; }
    bool keep_alive_token() const noexcept { return keep_alive_; }

private:
    ParseError on_content_length(std::string_view value) noexcept;
    ParseError on_transfer_encoding(std::string_view value) noexcept;
    ParseError on_connection(std::string_view value) noexcept;

    std::uint64_t length_ = 0;
    bool has_length_ = false;
    bool chunked_ = false;
    bool close_ = false;
    bool keep_alive_ = false;
};

}  // namespace orvane::hub::http1
