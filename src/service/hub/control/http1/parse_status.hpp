// What the HTTP/1 request parsers report: whether they need more bytes, are done, or why the
// bytes can never be a valid request. Shared by the head parser and the chunked-body decoder.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::hub::http1 {

enum class Verdict : std::uint8_t {
    need_more,  // every byte so far is valid; the message is not complete yet
    complete,   // the head (or body) is complete
    error,      // the bytes can never become a valid request: see ParseError
};

enum class ParseError : std::uint8_t {
    none,
    // Request line.
    bad_method,       // empty, or a character outside token, or not followed by one SP
    bad_target,       // empty, a control character, or not followed by one SP
    bad_version,      // not HTTP/1.0 or HTTP/1.1, or not followed by CRLF
    // Field lines (head and trailers).
    bad_line_ending,  // CR not followed by LF
    bad_field_name,   // empty name, a non-token character, or whitespace before the colon
    bad_field_value,  // a control character (other than HTAB) or DEL in a value
    folded_field,     // obs-fold: a field line continued on the next line
    head_too_large,   // the request line or the field section exceeds its limit
    // Framing fields.
    bad_connection,               // Connection (or Proxy-Connection) that is not a token list
    bad_content_length,           // not one decimal value, differing values, or with chunked
    bad_transfer_encoding,        // repeated after chunked, or together with Content-Length
    unsupported_transfer_coding,  // a Transfer-Encoding that is not a token list, or that
                                  // names chunked twice or not last
    unknown_transfer_coding,      // a transfer coding other than chunked (gzip, say): the
                                  // service decodes none, so it cannot pass the body on
    // Chunked body.
    bad_chunk,            // a chunk size that is not hex, overflows, or data not followed by CRLF
    bad_chunk_extension,  // a malformed chunk extension
    chunk_line_too_long,  // a chunk-size line longer than its limit
    trailers_too_large,   // a trailer section longer than its limit
    body_too_large,       // the chunk sizes add up to more than the body limit
};

// A short English description, for logs and tests.
std::string_view describe(ParseError error) noexcept;

// The status that answers a request head refused with `error`: 431 for a head too large,
// 501 for a transfer coding the service does not know, else 400.
unsigned error_status(ParseError error) noexcept;

}  // namespace orvane::hub::http1
