/*
 * Maps a ParseError to two outward forms: fixed text for logs and an HTTP status for the client.
 * Both are plain switches with no state, and the texts are string literals, so a returned view
 * never dangles.
 */
#include "parse_status.hpp"

namespace orvane::hub::http1 {

std::string_view describe(ParseError error) noexcept {
    switch (error) {
    case ParseError::none: return "no error";
    case ParseError::bad_method: return "bad method";
    case ParseError::bad_target: return "bad request target";
    case ParseError::bad_version: return "bad HTTP version";
    case ParseError::bad_line_ending: return "CR not followed by LF";
    case ParseError::bad_field_name: return "bad field name";
    case ParseError::bad_field_value: return "bad field value";
    case ParseError::folded_field: return "folded field line";
    case ParseError::head_too_large: return "request head too large";
    case ParseError::bad_connection: return "bad Connection";
    case ParseError::bad_content_length: return "bad Content-Length";
    case ParseError::bad_transfer_encoding: return "bad Transfer-Encoding";
    case ParseError::unsupported_transfer_coding: return "Transfer-Encoding without chunked once and last";
    case ParseError::unknown_transfer_coding: return "transfer coding other than chunked";
    case ParseError::bad_chunk: return "bad chunk";
    case ParseError::bad_chunk_extension: return "bad chunk extension";
    case ParseError::chunk_line_too_long: return "chunk-size line too long";
    case ParseError::trailers_too_large: return "trailer section too large";
    case ParseError::body_too_large: return "body too large";
    }
    // The switch lists every enumerator and has no default, so a compiler that warns about
    // unhandled enumerators can point out a new one. Only a value outside the enumeration gets
    // here.
    return "unknown error";
}

unsigned error_status(ParseError error) noexcept {
    switch (error) {
    case ParseError::head_too_large: return 431;
    case ParseError::unknown_transfer_coding: return 501;
    // Also takes none and the chunked-body errors, so body_too_large gives 400 here, not 413.
    default: return 400;
    }
}

}  // namespace orvane::hub::http1
