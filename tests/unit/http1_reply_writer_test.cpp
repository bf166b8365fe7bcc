// The bytes of HTTP/1.x replies and the date header.
#include <gtest/gtest.h>

#include "service/hub/control/net/http_date.hpp"
#include "service/hub/control/http1/reply_writer.hpp"

namespace orvane::hub::http1 {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
    EXPECT_EQ(net::format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 2000 is divisible by 400 and so keeps its leap day; a calendar that skipped it in every
    // century year would print 1 March here.
    EXPECT_EQ(net::format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(net::format_http_date(1797310991), "Tue, 15 Dec 2026 05:03:11 GMT");
    // This count is above 2147483647, so a signed 32-bit time would not hold it.
    EXPECT_EQ(net::format_http_date(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(Http1ReplyWriter, ReplyBytes) {
    struct Case {
        const char* name;
        Reply reply;
        // A connection line is expected only where the choice differs from the version's default:
        // close on 1.1, keep-alive on 1.0. The status line stays HTTP/1.1 even when http10 is set.
        bool head, keep_alive, http10;
        std::string expected;
    };
    // Holds the last header line and the empty line that ends the head, so whatever a row adds
    // after it is body.
    const std::string d = "date: D\r\n\r\n";
    const Case cases[] = {
        {"text", {200, "text/plain; charset=utf-8", "abc"}, false, true, false,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 3\r\n" + d + "abc"},
        {"not found has no type", {404, "", ""}, false, true, false,
         "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n" + d},
        {"head keeps the length, drops the body", {405, "text/plain; charset=utf-8", "HTTP method not allowed"}, true,
         true, false,
         "HTTP/1.1 405 Method Not Allowed\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 23\r\n" + d},
        {"close on 1.1", {200, "text/plain", ""}, false, false, false,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 0\r\nconnection: close\r\n" + d},
        {"keep-alive on 1.0", {200, "text/plain", ""}, false, true, true,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 0\r\nconnection: keep-alive\r\n" + d},
        {"close on 1.0 is the default", {200, "text/plain", ""}, false, false, true,
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 0\r\n" + d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The date text is passed in and written as given, so "D" keeps the expected bytes
        // independent of the clock.
        append_reply(out, c.reply, "D", c.head, c.keep_alive, c.http10);
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
}  // namespace orvane::hub::http1
