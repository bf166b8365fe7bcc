// The HTTP/1 request parser allocates nothing per request once a connection's parser exists.
#include <gtest/gtest.h>

#include <string>

#include "alloc_counter.hpp"
#include "service/hub/control/http1/chunked_decoder.hpp"
#include "service/hub/control/http1/request_parser.hpp"

namespace orvane::hub::http1 {
namespace {

TEST(Http1ParserAllocations, none_per_request_after_the_first) {
    // Heads as clients send them, a chunked body among them, each arriving in two reads.
    const std::string requests[] = {
        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nUser-Agent: h2load nghttp2/1.52.0\r\nAccept: */*\r\n\r\n",
        "POST /start HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n",
        "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
    };
    const std::string body = "2\r\n{}\r\n0\r\nX: y\r\n\r\n";
    RequestParser parser;
    const auto serve_all = [&] {
        for (const std::string& request : requests) {
            parser.reset();
            ASSERT_EQ(parser.parse(std::string_view(request).substr(0, request.size() / 2)), Verdict::need_more);
            ASSERT_EQ(parser.parse(request), Verdict::complete);
            if (parser.framing() != Framing::chunked) continue;
            ChunkedDecoder decoder(1024);
            std::string_view rest = body;
            for (ChunkStep step; step.verdict == Verdict::need_more;) {
                step = decoder.decode(rest);
                ASSERT_NE(step.verdict, Verdict::error);
                rest.remove_prefix(step.consumed);
            }
        }
    };
    const testing_support::CountingThisThread counting;
    serve_all();  // the first requests may size the field list
    const std::size_t before = testing_support::counted_allocations();
    for (int round = 0; round < 100; ++round) serve_all();
    EXPECT_EQ(testing_support::counted_allocations() - before, 0u);
}

}  // namespace
}  // namespace orvane::hub::http1
