// Bytes that no well-behaved client sends, and the exact bytes of replies.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string_view>

#include "service/hub/build_config.hpp"
#include "service_fixture.hpp"

namespace orvane::e2e {
namespace {

// The body expected from a successful GET /ping.
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

class RawHttpTest : public ServiceTest {};

// Without a CRLF, find gives npos and the whole text is returned, so an empty reply yields "",
// which the table of malformed requests relies on.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST_F(RawHttpTest, ReplyHeadersAreLowerCaseWithLengthAndDateOnly) {
    const std::string reply = raw_exchange("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n\r\n");
    // regex_match must cover the entire reply, so an extra, missing or reordered header fails, as
    // does anything after the body.
    const std::regex shape(
        "HTTP/1\\.1 200 OK\r\n"
        "content-type: text/plain; charset=utf-8\r\n"
        "content-length: 64\r\n"
        "connection: close\r\n"
        "date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n\r\n" +
        DIGEST);
    EXPECT_TRUE(std::regex_match(reply, shape)) << reply;
}

TEST_F(RawHttpTest, HeadGets405HeadersWithoutBody) {
    const std::string reply = raw_exchange("HEAD /ping HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 405 Method Not Allowed");
    // 23 is the size of "HTTP method not allowed", the text a 405 carries for other methods. The
    // reply to HEAD announces that length but must stop at the blank line.
    EXPECT_NE(reply.find("content-length: 23\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST_F(RawHttpTest, PipelinedRequestsAnsweredInOrder) {
    // The five bytes of "hello" must be consumed with the second request, or the third would begin
    // as "helloGET". Only the last request asks for the connection to close.
    const std::string reply = raw_exchange(
        "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n"
        "POST /stop HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello"
        "GET /logs HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // Each search starts from the previous match, which checks the order. The content types tell
    // the outer replies apart: /ping names a charset and /logs does not.
    const auto first = reply.find("HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 64");
    const auto second = reply.find("content-length: 0", first + 1);
    const auto third = reply.find("HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n", second);
    EXPECT_NE(first, std::string::npos) << reply;
    EXPECT_NE(second, std::string::npos) << reply;
    EXPECT_NE(third, std::string::npos) << reply;
}

TEST_F(RawHttpTest, Http10WithoutHostIsServedAndClosed) {
    // The write side stays open, so the blank line alone has to tell the service that the request
    // is complete. The reply line says HTTP/1.1 even to a 1.0 client.
    const std::string reply = raw_exchange("GET /ping HTTP/1.0\r\n\r\n", false);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_TRUE(reply.ends_with(DIGEST));
}

TEST_F(RawHttpTest, Http11WithoutHostIsServed) {
    // HTTP/1.1 requires a Host header, but this service answers without one.
    const std::string reply = raw_exchange("GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
}

struct MalformedCase {
    const char* name;
    std::string bytes;
    std::string status_line;  // "" : the connection is closed without a reply
};

TEST_F(RawHttpTest, MalformedRequestsGetAnErrorNeverARoute) {
    // The cases with two lengths, or a length and chunked, leave the end of the body ambiguous:
    // read as 3 bytes, "abcd" would leave a "d" in front of the next request. Two Host lines are
    // instead refused with the 403 given to foreign hosts.
    const std::vector<MalformedCase> cases = {
        {"garbage", "\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no_version", "GET /ping\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad_version", "GET /ping HTTP/9.9\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"space_in_header_name", "GET /ping HTTP/1.1\r\nHo st: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"overlong_head", "GET /ping HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"length_and_chunked",
         "POST /stop HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two_lengths", "POST /stop HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 400 Bad Request"},
        {"two_hosts", "GET /ping HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        // A transfer coding the service does not decode, on the chunked line or a line of its own.
        {"gzip_chunked_one_line",
         "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"gzip_chunked_two_lines",
         "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"half_a_head", "GET /ping HTTP/1.1\r\nHost: loc", ""},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The default half-close matters for half_a_head: the service sees the input end in the
        // middle of the head and closes without a reply.
        const std::string reply = raw_exchange(c.bytes);
        EXPECT_EQ(status_line(reply), c.status_line) << reply;
    }
}

// An HTTP/1.0 request with Transfer-Encoding is answered, then its connection ends even though
// it asked for keep-alive: the request after it is not read. Framed by Content-Length, the
// same request keeps the connection for the next one.
TEST_F(RawHttpTest, Http10WithTransferEncodingIsAnsweredThenClosed) {
    // The framing of each case completes this head, and the second request follows in the same
    // write. That one does not ask for keep-alive, so it is the last in either case.
    const std::string first = "GET /ping HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n";
    const std::string next = "GET /ping HTTP/1.0\r\n\r\n";
    struct Case {
        const char* name;
        std::string framing;
        std::size_t replies;
    };
    for (const Case& c : {Case{"chunked", "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1},
                          Case{"length", "Content-Length: 0\r\n\r\n", 2}}) {
        SCOPED_TRACE(c.name);
        const std::string reply = raw_exchange(first + c.framing + next, false);
        std::size_t replies = 0;
        // Counts the 200 status lines; stepping one past each match keeps the search from finding
        // the same one again.
        for (std::size_t at = 0; (at = reply.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++replies;
        EXPECT_EQ(replies, c.replies) << reply;
        // A connection about to end must not be announced as kept alive.
        if (c.replies == 1) { EXPECT_EQ(reply.find("connection: keep-alive"), std::string::npos) << reply; }
    }
}

TEST_F(RawHttpTest, AbsoluteFormTargetsAreRoutedByTheirPathAndCheckedByTheirHost) {
    const std::string refused_web = "Requests from web pages are not accepted";
    const std::string unusable = "Request target must be a path or an http:// URI";
    struct Case {
        const char* target;
        const char* host_line;  // "" : no Host header
        std::string status_line;
        std::string body;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47890/ping", "Host: 127.0.0.1:47890\r\n", "HTTP/1.1 200 OK", DIGEST},
        {"HTTP://LOCALHOST:9000/ping?x#y", "", "HTTP/1.1 200 OK", DIGEST},
        {"/ping#fragment", "Host: localhost\r\n", "HTTP/1.1 200 OK", DIGEST},
        {"http://attacker.example/ping", "Host: localhost\r\n", "HTTP/1.1 403 Forbidden", refused_web},
        {"http://localhost/ping", "Host: attacker.example\r\n", "HTTP/1.1 403 Forbidden", refused_web},
        {"https://127.0.0.1:47890/ping", "Host: localhost\r\n", "HTTP/1.1 400 Bad Request", unusable},
        {"http://user@127.0.0.1:47890/ping", "", "HTTP/1.1 400 Bad Request", unusable},
        {"http:///ping", "Host: localhost\r\n", "HTTP/1.1 400 Bad Request", unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply =
            raw_exchange(std::string("GET ") + c.target + " HTTP/1.1\r\n" + c.host_line + "Connection: close\r\n\r\n");
        EXPECT_EQ(status_line(reply), c.status_line) << reply;
        // Including the blank line before the body compares the whole body, not just its ending.
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << reply;
    }
}

TEST_F(RawHttpTest, BadChunkInStartBodyIsABodyReadError) {
    // The head is valid and only the chunk size "zz" is not hexadecimal, so the request reaches
    // the route and fails while its body is read. Just the prefix of the message is checked.
    const std::string reply = raw_exchange(
        "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("\r\n\r\nRequest body read error: "), std::string::npos) << reply;
}

TEST_F(RawHttpTest, ChunkedStartBodyIsDecoded) {
    // The chunk decodes to "{}". Column 2 in the error shows that the decoder saw those two bytes
    // without the chunk framing.
    const std::string reply = raw_exchange(
        "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "2\r\n{}\r\n0\r\n\r\n");
    EXPECT_TRUE(reply.ends_with("Request body deserialize error: missing field `path` at line 1 column 2")) << reply;
}

TEST_F(RawHttpTest, ExpectContinueIsAnswered) {
    // The body is sent along with the head, without waiting for permission; the interim reply must
    // still come first. The final 400 is due to "{}" having no path.
    const std::string reply = raw_exchange(
        "POST /start HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nExpect: 100-continue\r\n"
        "Connection: close\r\n\r\n{}");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\n")) << reply;
}

TEST_F(RawHttpTest, OversizedStartBodyIsRefusedOverEveryProtocol) {
    // One byte over the limit: 1048577.
    const std::string big(1024 * 1024 + 1, ' ');
    for (Protocol p : {Protocol::http11, Protocol::h2c}) {
        SCOPED_TRACE(protocol_name(p));
        const Response r = send(p, start_request(big));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Request body read error: body too large");
    }
    // A body of exactly the limit is read and decoded.
    std::string exact(1024 * 1024, ' ');
    // Replacing two characters by two keeps the size at 1048576. The spaces after "{}" are valid
    // JSON whitespace, so the error is about the missing field and not the size.
    exact.replace(0, 2, "{}");
    const Response r = send(Protocol::http11, start_request(exact));
    EXPECT_EQ(r.body, "Request body deserialize error: missing field `path` at line 1 column 2");
}

// The error code of the first GOAWAY frame among `bytes` (HTTP/2 frames as the service wrote
// them), or -1 when there is none or the frames do not parse.
long goaway_code(std::string_view bytes) {
    constexpr unsigned char GOAWAY = 0x7;
    // The cast through unsigned char prevents sign extension where char is signed: 0xff has to
    // become 255, not a huge value.
    auto byte = [&](std::size_t i) { return static_cast<unsigned long>(static_cast<unsigned char>(bytes[i])); };
    while (bytes.size() >= 9) {
        // The length is 24 bits, high byte first, and counts the payload without the 9-byte
        // header.
        const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        if (bytes.size() < 9 + length) return -1;
        // The payload starts at byte 9 with the last stream id in four bytes, so the error code is
        // in bytes 13 to 16; a length of 8 guarantees both. Bytes 00 00 00 01 there give 1.
        if (byte(3) == GOAWAY && length >= 8) return static_cast<long>((byte(13) << 24) | (byte(14) << 16) | (byte(15) << 8) | byte(16));
        bytes.remove_prefix(9 + length);
    }
    return -1;
}

// A client whose first frame is not SETTINGS is told PROTOCOL_ERROR and the connection ends,
// before the time-out; the service goes on serving others.
TEST_F(RawHttpTest, GarbageAfterH2PrefaceEndsTheConnectionWithProtocolError) {
    // The preface is exactly 24 bytes long.
    std::string bytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24);
    // Read as a frame header, these bytes give a length of 16777215 and type 0xff, which is not
    // SETTINGS.
    bytes += std::string(64, '\xff');
    const auto sent = std::chrono::steady_clock::now();
    // The client does not half-close, so returning before the 10 s limit means that the service
    // ended the connection itself.
    const std::string reply = raw_exchange(bytes, false, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10)) << "the connection was left open";
    constexpr long PROTOCOL_ERROR = 0x1;
    EXPECT_EQ(goaway_code(reply), PROTOCOL_ERROR);
    // This request uses a new connection, so it shows that the failure stayed with the old one.
    EXPECT_EQ(send(Protocol::h2c, Request{}).body, DIGEST);
}

}  // namespace
}  // namespace orvane::e2e
