/*
 * Checks the request head parser by comparing whole results, not single accessors. Each table row
 * pairs raw input bytes with an expected Outcome; parse_at_every_split runs the input through
 * fresh parsers, once whole and once for each place a read could stop, and outcome_of copies what
 * the parser reports into owned strings. Further tests set small limits to hit their exact edges,
 * try the default limits, and run several requests through one parser. The accessors for method,
 * target, framing and fields are read only after a complete verdict, and a parser is reset before
 * it takes another request.
 */
#include "service/hub/control/http1/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::hub::http1 {
namespace {

// What a parse ends in, compared as one value so a table row states all of it.
struct Outcome {
    // The defaults describe a parse that still waits for input. incomplete() returns them
    // untouched and refused() changes only the verdict and the error, so a changed default changes
    // what those rows expect.
    Verdict verdict = Verdict::need_more;
    ParseError error = ParseError::none;
    std::string method;
    std::string target;
    bool http11 = false;
    Framing framing = Framing::none;
    // Needs all 64 bits: the length_largest row expects 18446744073709551615, the highest value
    // the type holds. It is 0 for a chunked body and for no body, so framing is what tells those
    // apart from Content-Length: 0.
    std::uint64_t length = 0;
    bool keep_alive = false;
    std::size_t head_size = 0;
    // Kept in order of arrival with repeats and the sender's letter case, so "content-length"
    // followed by "Content-Length" stays two entries. Whitespace around a value is already gone.
    std::vector<std::pair<std::string, std::string>> fields;

    // Compares member by member, so a member added to Outcome takes part in every row at once.
    // complete() fills the struct by position and has to follow any change in the order of
    // members.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print both sides of a failed comparison. A member left out here could
// make two unequal outcomes look the same in the failure text.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "verdict " << static_cast<int>(o.verdict) << " error '" << describe(o.error) << "' " << o.method << ' '
        << o.target << (o.http11 ? " 1.1" : " 1.0") << " framing " << static_cast<int>(o.framing) << " length "
        << o.length << (o.keep_alive ? " keep-alive" : " close") << " head " << o.head_size << " fields";
    for (const auto& [name, value] : o.fields) out << " [" << name << ": " << value << ']';
    return out;
}

// The verdict is handed in because parse() returns it, while the error is read from the parser.
// Calls such as outcome_of(p, p.parse(input)) work because p is bound by reference and parse() has
// run before this body reads anything.
Outcome outcome_of(const RequestParser& parser, Verdict verdict) {
    Outcome o;
    o.verdict = verdict;
    o.error = parser.error();
    // Without a complete head the remaining members stay at their defaults, so a refused row need
    // not say how much of the method, target or fields had been read before the error.
    if (verdict != Verdict::complete) return o;
    o.method = parser.method();
    o.target = parser.target();
    o.http11 = parser.http11();
    o.framing = parser.framing();
    o.length = parser.content_length();
    o.keep_alive = parser.keep_alive();
    o.head_size = parser.head_size();
    for (std::size_t i = 0; i < parser.field_count(); ++i) {
        const Field f = parser.field(i);
        // Builds new strings from the name and value, so the outcome can be compared after the
        // parser and its input are gone.
        o.fields.emplace_back(f.name, f.value);
    }
    return o;
}

// The input whole; then cut at every point, the first part given before the whole (as a
// read that stops there would). Every cut must end the same way as the whole.
Outcome parse_at_every_split(const std::string& input, HeadLimits limits = {}) {
    RequestParser whole(limits);
    const Outcome expected = outcome_of(whole, whole.parse(input));
    // Starts at 0, where the first read brings no bytes, and stops one short of the full size,
    // which the whole parse above already covers. An input of 22 bytes gives 22 cuts.
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        // A new parser for each cut keeps state from one split out of the next.
        RequestParser parser(limits);
        // A copy of the first part, so views into it would be caught by the sanitizers.
        const std::string first = input.substr(0, cut);
        const Verdict early = parser.parse(first);
        if (early != Verdict::need_more) {
            // Only a verdict the whole input shares may come early.
            EXPECT_EQ(outcome_of(parser, early).verdict, expected.verdict) << "cut at " << cut;
            // A parser that has reached its verdict is not given more input. In the pipelined row
            // the first head takes 22 of 44 bytes, so every cut from 22 on is already complete and
            // ends here.
            continue;
        }
        // The second call starts again at the first byte, in a different buffer from the first
        // call. Whatever the parser remembers must therefore still hold when the same bytes sit at
        // another address.
        EXPECT_EQ(outcome_of(parser, parser.parse(input)), expected) << "cut at " << cut;
    }
    return expected;
}

struct HeadCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    // A std::string, so that it can carry a NUL. The nul_in_value row passes the length 10
    // explicitly, because a plain literal would be cut off at the NUL.
    std::string input;
    Outcome expected;
};

using F = std::vector<std::pair<std::string, std::string>>;

// The head's size is filled in by the test: it ends at the first empty line.
Outcome complete(std::string method, std::string target, bool http11, Framing framing, std::uint64_t length,
                 bool keep_alive, F fields = {}) {
    // The 0 after keep_alive is the head size, a placeholder the caller has to replace before
    // comparing.
    return Outcome{Verdict::complete, ParseError::none, std::move(method), std::move(target), http11, framing,
                   length, keep_alive, 0, std::move(fields)};
}

Outcome refused(ParseError e) {
    Outcome outcome;
    outcome.verdict = Verdict::error;
    outcome.error = e;
    return outcome;
}
Outcome incomplete() { return Outcome{}; }

class Http1RequestHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(Http1RequestHeadTest, parses_whole_and_at_every_split) {
    Outcome expected = GetParam().expected;
    // For the minimal row the match starts at 18, at the request line's own CRLF, and 18 + 4 gives
    // 22. Taking the first match keeps a second pipelined request out of the count. Refused and
    // incomplete rows keep 0, as outcome_of leaves it.
    if (expected.verdict == Verdict::complete) expected.head_size = GetParam().input.find("\r\n\r\n") + 4;
    EXPECT_EQ(parse_at_every_split(GetParam().input), expected);
}

// Ends its own line, so a row appends whole field lines and then one more CRLF to close the head.
const std::string GET = "GET /ping HTTP/1.1\r\n";

// The expected error tells where parsing stopped. "GET /ping" without a version is a bad target,
// since the line ends while the target is still being read. When Content-Length and
// Transfer-Encoding meet, the error names whichever comes second. Equal lengths merge, so "5 , 5"
// and a further 5 give 5, but an empty element as in "3,,3" is refused. Two chunked codings in one
// field and two chunked fields give different errors.
INSTANTIATE_TEST_SUITE_P(
    heads, Http1RequestHeadTest,
    testing::Values(
        // Request lines and versions; keep-alive per version and Connection.
        HeadCase{"minimal", GET + "\r\n", complete("GET", "/ping", true, Framing::none, 0, true)},
        HeadCase{"http10_closes", "GET / HTTP/1.0\r\n\r\n", complete("GET", "/", false, Framing::none, 0, false)},
        HeadCase{"http10_keep_alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
                 complete("GET", "/", false, Framing::none, 0, true, F{{"Connection", "Keep-Alive"}})},
        HeadCase{"close_wins_over_keep_alive", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
                 complete("GET", "/", false, Framing::none, 0, false, F{{"Connection", "keep-alive, close"}})},
        HeadCase{"http11_close", GET + "connection: upgrade ,CLOSE\r\n\r\n",
                 complete("GET", "/ping", true, Framing::none, 0, false, F{{"connection", "upgrade ,CLOSE"}})},
        HeadCase{"unknown_method_and_absolute_target", "M-SEARCH http://a/b?c#d HTTP/1.1\r\n\r\n",
                 complete("M-SEARCH", "http://a/b?c#d", true, Framing::none, 0, true)},
        HeadCase{"obs_text_in_target", "GET /\xC3\xA9 HTTP/1.1\r\n\r\n",
                 complete("GET", "/\xC3\xA9", true, Framing::none, 0, true)},
        HeadCase{"empty_method", " / HTTP/1.1\r\n\r\n", refused(ParseError::bad_method)},
        HeadCase{"tab_after_method", "GET\t/ HTTP/1.1\r\n\r\n", refused(ParseError::bad_method)},
        HeadCase{"two_spaces", "GET  / HTTP/1.1\r\n\r\n", refused(ParseError::bad_target)},
        HeadCase{"control_in_target", "GET /a\x01 HTTP/1.1\r\n\r\n", refused(ParseError::bad_target)},
        HeadCase{"no_version", "GET /ping\r\n\r\n", refused(ParseError::bad_target)},
        HeadCase{"http09", "GET / HTTP/0.9\r\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"http12", "GET / HTTP/1.2\r\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"http2_preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"lower_case_version", "GET / http/1.1\r\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"space_after_version", "GET / HTTP/1.1 \r\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"bare_lf_after_version", "GET / HTTP/1.1\n\r\n", refused(ParseError::bad_version)},
        HeadCase{"half_a_line", "GET /pi", incomplete()},
        HeadCase{"version_not_yet_judged", "GET / HTTP/1", incomplete()},
        // Field lines.
        HeadCase{"value_whitespace_trimmed", GET + "Host:  \t a b \t\r\nX:\r\nY: \r\n\r\n",
                 complete("GET", "/ping", true, Framing::none, 0, true, F{{"Host", "a b"}, {"X", ""}, {"Y", ""}})},
        HeadCase{"obs_text_in_value", GET + "X: \x80\xff\r\n\r\n",
                 complete("GET", "/ping", true, Framing::none, 0, true, F{{"X", "\x80\xff"}})},
        HeadCase{"space_before_colon", GET + "Ho st: x\r\n\r\n", refused(ParseError::bad_field_name)},
        HeadCase{"space_ending_name", GET + "Host : x\r\n\r\n", refused(ParseError::bad_field_name)},
        HeadCase{"empty_name", GET + ": x\r\n\r\n", refused(ParseError::bad_field_name)},
        HeadCase{"first_line_indented", GET + " X: y\r\n\r\n", refused(ParseError::bad_field_name)},
        HeadCase{"obs_fold", GET + "X: a\r\n b\r\n\r\n", refused(ParseError::folded_field)},
        HeadCase{"obs_fold_tab", GET + "X: a\r\n\tb\r\n\r\n", refused(ParseError::folded_field)},
        HeadCase{"bare_cr_in_value", GET + "X: a\rb\r\n\r\n", refused(ParseError::bad_line_ending)},
        HeadCase{"bare_lf_in_value", GET + "X: a\nb\r\n\r\n", refused(ParseError::bad_field_value)},
        HeadCase{"bare_lf_line", GET + "X: a\r\n\nY: b\r\n\r\n", refused(ParseError::bad_field_name)},
        HeadCase{"bare_cr_end", GET + "X: a\r\n\rx", refused(ParseError::bad_line_ending)},
        HeadCase{"nul_in_value", GET + std::string("X: a\0b\r\n\r\n", 10), refused(ParseError::bad_field_value)},
        HeadCase{"del_in_value", GET + "X: a\x7f\r\n\r\n", refused(ParseError::bad_field_value)},
        HeadCase{"end_of_line_not_yet_seen", GET + "X: a\r\n", incomplete()},
        // Content-Length.
        HeadCase{"length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n",
                 complete("POST", "/", true, Framing::length, 12, true, F{{"Content-Length", "12"}})},
        HeadCase{"length_zero", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                 complete("POST", "/", true, Framing::length, 0, true, F{{"Content-Length", "0"}})},
        HeadCase{"length_repeated_same", "POST / HTTP/1.1\r\ncontent-length: 5 , 5\r\nContent-Length: 5\r\n\r\n",
                 complete("POST", "/", true, Framing::length, 5, true,
                          F{{"content-length", "5 , 5"}, {"Content-Length", "5"}})},
        HeadCase{"length_largest", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
                 complete("POST", "/", true, Framing::length, 18446744073709551615u, true,
                          F{{"Content-Length", "18446744073709551615"}})},
        HeadCase{"length_overflows", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"lengths_differ", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"length_list_differs", "POST / HTTP/1.1\r\nContent-Length: 3,4\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"length_empty_element", "POST / HTTP/1.1\r\nContent-Length: 3,,3\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"length_empty", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", refused(ParseError::bad_content_length)},
        HeadCase{"length_signed", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"length_hex", "POST / HTTP/1.1\r\nContent-Length: 0x3\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        HeadCase{"length_two_numbers", "POST / HTTP/1.1\r\nContent-Length: 3 3\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        // Transfer-Encoding, alone and with Content-Length in either order.
        HeadCase{"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
                 complete("POST", "/", true, Framing::chunked, 0, true, F{{"Transfer-Encoding", "Chunked"}})},
        // The service decodes no coding but chunked: any other is refused (501), on one line or
        // split over two, wherever it stands.
        HeadCase{"chunked_after_other_coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                 refused(ParseError::unknown_transfer_coding)},
        HeadCase{"coding_then_chunked_field", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
                 refused(ParseError::unknown_transfer_coding)},
        HeadCase{"chunked_not_last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
                 refused(ParseError::unknown_transfer_coding)},
        HeadCase{"coding_without_chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                 refused(ParseError::unknown_transfer_coding)},
        HeadCase{"chunked_twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
                 refused(ParseError::unsupported_transfer_coding)},
        HeadCase{"coding_with_parameter", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked;x=1\r\n\r\n",
                 refused(ParseError::unsupported_transfer_coding)},
        HeadCase{"coding_list_empty", "POST / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n",
                 refused(ParseError::unsupported_transfer_coding)},
        // HTTP/1.0 with Transfer-Encoding: the body is read, then the connection closes even
        // when the client asked to keep it.
        HeadCase{"http10_chunked_closes", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
                 complete("POST", "/", false, Framing::chunked, 0, false,
                          F{{"Connection", "keep-alive"}, {"Transfer-Encoding", "chunked"}})},
        HeadCase{"chunked_field_twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                 refused(ParseError::bad_transfer_encoding)},
        HeadCase{"length_then_chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
                 refused(ParseError::bad_transfer_encoding)},
        HeadCase{"chunked_then_length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
                 refused(ParseError::bad_content_length)},
        // Connection must be a token list.
        HeadCase{"connection_not_a_list", GET + "Connection: close keep-alive\r\n\r\n", refused(ParseError::bad_connection)},
        HeadCase{"proxy_connection_not_a_list", GET + "Proxy-Connection: a/b\r\n\r\n", refused(ParseError::bad_connection)},
        // The head ends at the empty line; what follows is the body or the next request.
        HeadCase{"pipelined", GET + "\r\n" + GET + "\r\n", complete("GET", "/ping", true, Framing::none, 0, true)}),
    [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// The request line and the field section each have their limit: the head is refused as soon
// as one cannot end within it, and one that ends exactly at it is taken.
TEST(Http1RequestHeadLimits, refuse_a_line_or_section_that_cannot_end_within_its_limit) {
    // The first number bounds the request line, the second the field section; both count the line
    // ends, and the second also counts the closing empty line.
    const HeadLimits limits{32, 24};
    struct Case {
        std::string input;
        Verdict verdict;
        ParseError error;
    };
    // 5 bytes before the run, 16 in it and 11 after it, CRLF included.
    const std::string line32 = "GET /" + std::string(16, 'a') + " HTTP/1.1\r\n";  // exactly 32 bytes
    // Stops the test if the arithmetic is off, because the rows below would then miss the edge
    // they are meant to hit.
    ASSERT_EQ(line32.size(), 32u);
    // 3 + 17 + 4 bytes; the last four are the field's CRLF and the empty line.
    const std::string section24 = "X: " + std::string(17, 'b') + "\r\n\r\n";  // exactly 24 bytes
    ASSERT_EQ(section24.size(), 24u);
    // One more 'a' makes a line of 33 bytes and one more 'b' a section of 25, both refused.
    // Without any line end, 45 bytes are refused at once, while 25 bytes must wait because the
    // line could still end within 32.
    const Case cases[] = {
        {line32 + section24, Verdict::complete, ParseError::none},
        {"GET /" + std::string(17, 'a') + " HTTP/1.1\r\n\r\n", Verdict::error, ParseError::head_too_large},
        {"GET /" + std::string(40, 'a'), Verdict::error, ParseError::head_too_large},
        {"GET /" + std::string(20, 'a'), Verdict::need_more, ParseError::none},
        {line32 + "X: " + std::string(18, 'b') + "\r\n\r\n", Verdict::error, ParseError::head_too_large},
        {line32 + "X: " + std::string(30, 'b'), Verdict::error, ParseError::head_too_large},
        // A bad byte inside the limit is reported as what it is.
        {line32 + "X\x01" + std::string(30, 'b'), Verdict::error, ParseError::bad_field_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The cuts matter here too: a prefix that is refused early must belong to an input that is
        // refused as a whole.
        const Outcome o = parse_at_every_split(c.input, limits);
        EXPECT_EQ(o.verdict, c.verdict);
        EXPECT_EQ(o.error, c.error);
    }
}

// The service's limit: a head of 20 000 bytes of one field is refused, as today.
TEST(Http1RequestHeadLimits, default_limit_refuses_an_overlong_field) {
    // Built without an argument, so the default limits apply.
    RequestParser parser;
    EXPECT_EQ(parser.parse(GET + "X: " + std::string(20000, 'a') + "\r\n\r\n"), Verdict::error);
    EXPECT_EQ(parser.error(), ParseError::head_too_large);
}

// One parser serves every request of a connection: reset() forgets the last one.
TEST(Http1RequestParserReuse, reset_forgets_the_previous_request) {
    RequestParser parser;
    // Differs from the second request in method, target, version, framing, length, head size and
    // fields, so a value left over from it would show in the comparison below.
    const std::string first = "POST /a HTTP/1.0\r\nContent-Length: 3\r\nConnection: keep-alive\r\nX: 1\r\n\r\n";
    ASSERT_EQ(parser.parse(first), Verdict::complete);
    parser.reset();
    // Stays alive to the end of the test, so the accessors can still be read after parse() and the
    // same bytes can be parsed again.
    const std::string second = GET + "\r\n";
    ASSERT_EQ(parser.parse(second), Verdict::complete);
    Outcome expected = complete("GET", "/ping", true, Framing::none, 0, true);
    // The table test is not there to fill in the head size, so it is set here: 20 bytes of request
    // line plus the empty line's 2.
    expected.head_size = GET.size() + 2;
    EXPECT_EQ(outcome_of(parser, Verdict::complete), expected);
    parser.reset();
    // The control byte ends the parse in an error before any line end arrives. The reset after it
    // must clear that error as well, or the good request that follows would not complete.
    ASSERT_EQ(parser.parse("BAD\x01"), Verdict::error);
    parser.reset();
    EXPECT_EQ(parser.parse(second), Verdict::complete);
}

}  // namespace
}  // namespace orvane::hub::http1
