#include "framing_fields.hpp"

#include <algorithm>

#include "syntax.hpp"

namespace orvane::hub::http1 {

namespace {

bool is_connection(std::string_view name) noexcept {
    return iequals(name, "connection") || iequals(name, "proxy-connection");
}

}  // namespace

ParseError FramingFields::on_field(std::string_view name, std::string_view value) noexcept {
    // Most fields are none of these: their length tells at once.
    switch (name.size()) {
    case 14:
        if (iequals(name, "content-length")) return on_content_length(value);
        break;
    case 17:
        if (iequals(name, "transfer-encoding")) return on_transfer_encoding(value);
        break;
    case 10:
    case 16:
        if (is_connection(name)) return on_connection(value);
        break;
    default:
        break;
    }
    return ParseError::none;
}

ParseError FramingFields::on_trailer(std::string_view name, std::string_view value) noexcept {
    // A body that is chunked can carry no Content-Length and no second Transfer-Encoding.
    if (iequals(name, "content-length")) return ParseError::bad_content_length;
    if (iequals(name, "transfer-encoding")) return ParseError::bad_transfer_encoding;
    if (is_connection(name) && !is_token_list(value)) return ParseError::bad_connection;
    return ParseError::none;
}

Framing FramingFields::framing() const noexcept {
    if (chunked_) return Framing::chunked;
    if (has_length_) return Framing::length;
    return Framing::none;
}

ParseError FramingFields::on_content_length(std::string_view value) noexcept {
    if (chunked_) return ParseError::bad_content_length;
    // "5", "5, 5": every element a number, no empty elements, all equal (also to an earlier field).
    const auto elements = 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
    std::size_t seen = 0;
    TokenListWalker walker(value);
    while (const auto token = walker.next()) {
        const auto number = parse_decimal(*token);
        if (!number) return ParseError::bad_content_length;
        if (has_length_ && *number != length_) return ParseError::bad_content_length;
        length_ = *number;
        has_length_ = true;
        ++seen;
    }
    if (walker.malformed() || seen == 0 || seen != elements) return ParseError::bad_content_length;
    return ParseError::none;
}

ParseError FramingFields::on_transfer_encoding(std::string_view value) noexcept {
    if (chunked_ || has_length_) return ParseError::bad_transfer_encoding;
    // Chunked must be the final coding and appear once: without it last the body's end cannot
    // be known. It must also be the only one: the service decodes no other coding, and a body
    // passed on still encoded ("gzip, chunked") is not the one the client meant. Another
    // coding is refused on the field that names it, so one list and the same list split over
    // two fields are refused alike.
    std::size_t chunked_count = 0;
    bool last_is_chunked = false;
    TokenListWalker walker(value);
    while (const auto coding = walker.next()) {
        last_is_chunked = iequals(*coding, "chunked");
        if (!last_is_chunked) return ParseError::unknown_transfer_coding;
        ++chunked_count;
    }
    if (walker.malformed() || !last_is_chunked || chunked_count != 1) return ParseError::unsupported_transfer_coding;
    chunked_ = true;
    return ParseError::none;
}

ParseError FramingFields::on_connection(std::string_view value) noexcept {
    TokenListWalker walker(value);
    bool close = false;
    bool keep_alive = false;
    while (const auto option = walker.next()) {
        if (iequals(*option, "close")) close = true;
        else if (iequals(*option, "keep-alive")) keep_alive = true;
    }
    if (walker.malformed()) return ParseError::bad_connection;
    close_ = close_ || close;
    keep_alive_ = keep_alive_ || keep_alive;
    return ParseError::none;
}

}  // namespace orvane::hub::http1
