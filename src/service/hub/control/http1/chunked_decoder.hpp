// A resumable, sans-I/O decoder of a chunked request body (RFC 9112 section 7.1):
//   chunked-body = *chunk last-chunk trailer-section CRLF
//   chunk        = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
//   last-chunk   = 1*"0" [ chunk-ext ] CRLF
// Extensions are checked and ignored; trailer fields are checked as field lines and dropped
// (a Content-Length or Transfer-Encoding among them is refused).
//
// Bounded: the chunk sizes may add up to at most the body limit, a chunk-size line (with its
// extensions) and the trailer section to their own limits, so a client cannot make the
// caller hold more than those bytes undecoded.
//
//   ChunkedDecoder decoder(MAX_BODY_BYTES);
//   for (;;) {
//       ChunkStep step = decoder.decode(unread);     // the bytes after the head not yet used
//       body.append(step.data);                       // a view into `unread`
//       drop step.consumed bytes from unread;
//       if (step.verdict == Verdict::need_more) read more (if step.consumed == 0 and nothing
//                                               new arrives, the body is incomplete);
//       if (step.verdict != Verdict::need_more) break;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse_status.hpp"

namespace orvane::hub::http1 {

struct ChunkLimits {
    std::size_t chunk_line = 4 * 1024;     // a chunk-size line with its extensions and CRLF
    std::size_t trailers = 16 * 1024;      // the trailer section with the final CRLF
};

struct ChunkStep {
    Verdict verdict = Verdict::need_more;
    std::size_t consumed = 0;  // bytes of the input used (the caller drops them)
    std::string_view data;     // decoded body bytes within the consumed ones
    ParseError error = ParseError::none;
};

class ChunkedDecoder {
public:
    explicit ChunkedDecoder(std::uint64_t body_limit, ChunkLimits limits = {}) noexcept
        : limits_(limits), body_left_(body_limit) {}

    // Decodes from the start of `input` (the unused bytes). Returns need_more with some
    // progress (consumed > 0) or none; complete once the trailer section's CRLF is consumed.
    ChunkStep decode(std::string_view input) noexcept;

    bool done() const noexcept { return done_; }

private:
    ChunkStep fail(ParseError e) noexcept;
    ChunkStep decode_size_line(std::string_view input) noexcept;
    ChunkStep decode_last_chunk(std::string_view input, std::size_t size_at, std::size_t line_end) noexcept;

    ChunkLimits limits_;
    std::uint64_t body_left_;
    std::uint64_t data_left_ = 0;  // of the current chunk
    bool crlf_due_ = false;        // the CRLF after a chunk's data comes first
    bool done_ = false;
    ParseError error_ = ParseError::none;
};

}  // namespace orvane::hub::http1
