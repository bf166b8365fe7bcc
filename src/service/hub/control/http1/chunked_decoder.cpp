#include "chunked_decoder.hpp"

#include <algorithm>
#include <limits>

#include "chunk_extensions.hpp"
#include "field_scanner.hpp"
#include "framing_fields.hpp"
#include "service/hub/ascii.hpp"

namespace orvane::hub::http1 {

ChunkStep ChunkedDecoder::fail(ParseError e) noexcept {
    error_ = e;
    return ChunkStep{Verdict::error, 0, {}, e};
}

ChunkStep ChunkedDecoder::decode(std::string_view input) noexcept {
    if (error_ != ParseError::none) return ChunkStep{Verdict::error, 0, {}, error_};
    if (done_) return ChunkStep{Verdict::complete, 0, {}, ParseError::none};
    if (data_left_ > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, input.size()));
        data_left_ -= take;
        return ChunkStep{Verdict::need_more, take, input.substr(0, take), ParseError::none};
    }
    return decode_size_line(input);
}

// chunk-size [ chunk-ext ] CRLF, preceded by the CRLF that ends the previous chunk's data.
ChunkStep ChunkedDecoder::decode_size_line(std::string_view input) noexcept {
    const std::size_t size_at = crlf_due_ ? 2 : 0;
    if (input.size() < size_at + 2) return ChunkStep{};
    if (crlf_due_ && (input[0] != '\r' || input[1] != '\n')) return fail(ParseError::bad_chunk);

    // The line must end (CRLF) within its limit; a CR followed by anything else is refused.
    const std::size_t limit_end = size_at + limits_.chunk_line;
    std::size_t line_end = 0;  // just past the CRLF
    for (std::size_t at = size_at;; ++at) {
        if (at + 1 >= limit_end) return fail(ParseError::chunk_line_too_long);
        if (at == input.size()) return ChunkStep{};
        if (input[at] != '\r') continue;
        if (at + 1 == input.size()) return ChunkStep{};
        if (input[at + 1] != '\n') return fail(ParseError::bad_line_ending);
        line_end = at + 2;
        break;
    }

    std::size_t at = size_at;
    if (hex_digit_value(input[at]) < 0) return fail(ParseError::bad_chunk);
    std::uint64_t size = 0;
    for (int digit; (digit = hex_digit_value(input[at])) >= 0; ++at) {
        if (size > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / 16)
            return fail(ParseError::bad_chunk);
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (size == 0) return decode_last_chunk(input, at, line_end);

    if (size > body_left_) return fail(ParseError::body_too_large);
    body_left_ -= size;
    if (!valid_chunk_extensions(input.substr(at, line_end - 2 - at))) return fail(ParseError::bad_chunk_extension);
    data_left_ = size;
    crlf_due_ = true;
    return ChunkStep{Verdict::need_more, line_end, {}, ParseError::none};
}

// last-chunk trailer-section CRLF: judged once the whole trailer section is there.
ChunkStep ChunkedDecoder::decode_last_chunk(std::string_view input, std::size_t size_at, std::size_t line_end) noexcept {
    const std::size_t trailers_at = line_end;
    // The section ends at the first empty line; the search starts at the size line's own CRLF,
    // so that no trailers at all ("0\r\n\r\n") is found too.
    const std::size_t blank = input.find("\r\n\r\n", line_end - 2);
    if (blank == std::string_view::npos) {
        if (input.size() - trailers_at >= limits_.trailers) return fail(ParseError::trailers_too_large);
        return ChunkStep{};
    }
    const std::size_t end = blank + 4;
    if (end - trailers_at > limits_.trailers) return fail(ParseError::trailers_too_large);
    if (!valid_chunk_extensions(input.substr(size_at, line_end - 2 - size_at)))
        return fail(ParseError::bad_chunk_extension);

    FieldScanner scanner;
    scanner.reset(trailers_at);
    FramingFields framing;
    ParseError error = ParseError::none;
    const Verdict verdict = scanner.scan(input.substr(0, end), error, [&](const FieldSpan& span) {
        return framing.on_trailer(input.substr(span.name_at, span.name_size), input.substr(span.value_at, span.value_size));
    });
    if (verdict == Verdict::error) return fail(error);
    // The empty line found above ends every valid section; a scan that stops short of it
    // has met a line end it could not take.
    if (verdict != Verdict::complete || scanner.end() != end) return fail(ParseError::bad_line_ending);
    done_ = true;
    return ChunkStep{Verdict::complete, end, {}, ParseError::none};
}

}  // namespace orvane::hub::http1
