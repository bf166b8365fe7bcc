#include "service/hub/control/http1/chunked_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::hub::http1 {
namespace {

struct Decoded {
    Verdict verdict = Verdict::need_more;
    ParseError error = ParseError::none;
    std::string body;
    std::size_t consumed = 0;  // of the input, when complete

    bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& d) {
    return out << "verdict " << static_cast<int>(d.verdict) << " error '" << describe(d.error) << "' body '" << d.body
               << "' consumed " << d.consumed;
}

// Feeds `input` to a decoder in the pieces a reader would see: the bytes up to `cut` first,
// then the rest, each time decoding until no more progress is made.
Decoded decode_split(const std::string& input, std::size_t cut, std::uint64_t body_limit, ChunkLimits limits) {
    ChunkedDecoder decoder(body_limit, limits);
    Decoded d;
    std::size_t used = 0;
    for (const std::size_t available : {cut, input.size()}) {
        for (;;) {
            // A copy of what has arrived, so nothing may point past it.
            const std::string arrived = input.substr(used, available - used);
            const ChunkStep step = decoder.decode(arrived);
            d.body.append(step.data);
            used += step.consumed;
            d.verdict = step.verdict;
            d.error = step.error;
            if (step.verdict != Verdict::need_more || step.consumed == 0) break;
        }
        if (d.verdict != Verdict::need_more) break;
    }
    if (d.verdict == Verdict::complete) d.consumed = used;
    return d;
}

// The whole input, and every cut of it, must decode alike.
Decoded decode_at_every_split(const std::string& input, std::uint64_t body_limit = 1024, ChunkLimits limits = {}) {
    const Decoded whole = decode_split(input, input.size(), body_limit, limits);
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        EXPECT_EQ(decode_split(input, cut, body_limit, limits), whole) << "cut at " << cut;
    }
    return whole;
}

struct ChunkCase {
    const char* name;
    std::string input;
    Decoded expected;
};

// Complete, having used `consumed` bytes (0: the whole input, filled in by the test).
Decoded body(std::string b, std::size_t consumed = 0) {
    return Decoded{Verdict::complete, ParseError::none, std::move(b), consumed};
}
Decoded refused(ParseError e, std::string b = {}) { return Decoded{Verdict::error, e, std::move(b), 0}; }
Decoded incomplete(std::string b = {}) { return Decoded{Verdict::need_more, ParseError::none, std::move(b), 0}; }

class Http1ChunkedBodyTest : public testing::TestWithParam<ChunkCase> {};

Decoded with_whole_input(Decoded expected, const std::string& input) {
    if (expected.verdict == Verdict::complete && expected.consumed == 0) expected.consumed = input.size();
    return expected;
}

TEST_P(Http1ChunkedBodyTest, decodes_whole_and_at_every_split) {
    EXPECT_EQ(decode_at_every_split(GetParam().input), with_whole_input(GetParam().expected, GetParam().input));
}

INSTANTIATE_TEST_SUITE_P(
    bodies, Http1ChunkedBodyTest,
    testing::Values(
        ChunkCase{"empty", "0\r\n\r\n", body("")},
        ChunkCase{"two_chunks", "2\r\n{}\r\nA\r\n0123456789\r\n0\r\n\r\n", body("{}0123456789")},
        ChunkCase{"upper_and_leading_zeros", "00b\r\nhello world\r\n000\r\n\r\n", body("hello world")},
        ChunkCase{"next_request_not_taken", "1\r\nx\r\n0\r\n\r\nGET /", body("x", 11)},
        ChunkCase{"extensions", "1;a\t;b=c; d = \"q\\\"z\" ;e\r\nx\r\n0;last\r\n\r\n", body("x")},
        ChunkCase{"trailers", "1\r\nx\r\n0\r\nExpires: never\r\nX:\r\n\r\n", body("x")},
        ChunkCase{"data_waits", "5\r\nab", incomplete("ab")},
        ChunkCase{"trailers_wait", "1\r\nx\r\n0\r\nX: y\r\n", incomplete("x")},
        // Sizes.
        ChunkCase{"no_size", "\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk)},
        ChunkCase{"not_hex", "zz\r\n{}\r\n0\r\n\r\n", refused(ParseError::bad_chunk)},
        ChunkCase{"hex_prefix", "0x1\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"size_overflows", "10000000000000001\r\nx", refused(ParseError::bad_chunk)},
        ChunkCase{"data_longer_than_size", "1\r\nxy\r\n0\r\n\r\n", refused(ParseError::bad_chunk, "x")},
        ChunkCase{"data_without_crlf", "1\r\nx0\r\n\r\n", refused(ParseError::bad_chunk, "x")},
        // Line ends and extensions.
        ChunkCase{"bare_cr", "1\rx\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_line_ending)},
        ChunkCase{"space_after_size", "1 \r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"extension_without_name", "1;\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"extension_without_value", "1;a=\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"extension_space_in_name", "1;a b\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"quote_not_closed_on_its_line", "1;a=\"b\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"last_chunk_extension", "0;=\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        // A quoted value holds HTAB, SP, visible ASCII and obs-text, escaped or not; a control
        // byte is refused like any malformed line, on a chunk's line and on the last one.
        ChunkCase{"quoted_tab_and_obs_text", "1;a=\"\t \x80\\\t\\\xff\"\r\nx\r\n0\r\n\r\n", body("x")},
        ChunkCase{"quoted_bare_lf", "1;a=\"b\nc\"\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"quoted_nul", std::string("1;a=\"b\0c\"\r\nx\r\n0\r\n\r\n", 19), refused(ParseError::bad_chunk_extension)},
        ChunkCase{"quoted_escaped_lf", "1;a=\"b\\\nc\"\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"quoted_del", "1;a=\"\x7f\"\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"quoted_escape", "1;a=\"\x1b[2J\"\r\nx\r\n0\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        ChunkCase{"last_chunk_quoted_bare_lf", "0;a=\"\n\"\r\n\r\n", refused(ParseError::bad_chunk_extension)},
        // Trailers are field lines; framing fields among them are refused.
        ChunkCase{"trailer_folded", "0\r\nX: a\r\n b\r\n\r\n", refused(ParseError::folded_field)},
        ChunkCase{"trailer_bad_name", "0\r\nX Y: a\r\n\r\n", refused(ParseError::bad_field_name)},
        ChunkCase{"trailer_length", "0\r\nContent-Length: 0\r\n\r\n", refused(ParseError::bad_content_length)},
        ChunkCase{"trailer_coding", "0\r\nTransfer-Encoding: chunked\r\n\r\n", refused(ParseError::bad_transfer_encoding)},
        ChunkCase{"trailer_connection", "0\r\nConnection: a b\r\n\r\n", refused(ParseError::bad_connection)},
        ChunkCase{"trailer_bare_cr", "0\r\nX: a\r\r\n\r\n", refused(ParseError::bad_line_ending)}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// The chunk sizes add up against the body limit before any of their data is taken.
TEST(Http1ChunkedBodyLimits, sizes_add_up_to_the_body_limit) {
    const std::string fits = "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n";
    EXPECT_EQ(decode_at_every_split(fits, 4), body("abcd", fits.size()));
    EXPECT_EQ(decode_at_every_split("2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", 4), refused(ParseError::body_too_large, "ab"));
    EXPECT_EQ(decode_at_every_split("ffffffffffffffff\r\n", 4), refused(ParseError::body_too_large));
}

// A size line or a trailer section that never ends would otherwise be held without bound
// while the client keeps sending it.
TEST(Http1ChunkedBodyLimits, size_lines_and_trailers_are_bounded) {
    const ChunkLimits limits{16, 24};
    struct Case {
        std::string input;
        Decoded expected;
    };
    const Case cases[] = {
        {"1;a=" + std::string(10, 'b') + "\r\nx\r\n0\r\n\r\n", body("x")},  // a 16-byte line
        {"1;a=" + std::string(11, 'b') + "\r\nx\r\n0\r\n\r\n", refused(ParseError::chunk_line_too_long)},
        {"1;a=" + std::string(4096, 'b'), refused(ParseError::chunk_line_too_long)},
        {"1\r\nx\r\n0\r\nX: " + std::string(17, 'y') + "\r\n\r\n", body("x")},  // a 24-byte section
        {"1\r\nx\r\n0\r\nX: " + std::string(18, 'y') + "\r\n\r\n", refused(ParseError::trailers_too_large, "x")},
        {"1\r\nx\r\n0\r\nX: " + std::string(4096, 'y'), refused(ParseError::trailers_too_large, "x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(decode_at_every_split(c.input, 1024, limits), with_whole_input(c.expected, c.input));
    }
}

}  // namespace
}  // namespace orvane::hub::http1
