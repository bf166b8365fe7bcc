// Which requests count as sent by a web page.
#include <gtest/gtest.h>

#include "service/hub/web_origin.hpp"

namespace orvane::hub {
namespace {

TEST(WebOriginTest, LoopbackAuthorities) {
    struct Case {
        const char* authority;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},       {"127.0.0.1:47890", true},   {"localhost", true},
        {"LocalHost:47890", true}, {"localhost:047890", false}, {"localhost:", false},
        {"127.0.0.1:80", false},   {"127.0.0.1:4789O", false},  {"evil.example", false},
        {"localhost.", false},     {"127.0.0.2", false},        {"[::1]:47890", false},
        {"", false},               {"localhost:47890:1", false}, {"127.0.0.1:99999999", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_authority(c.authority), c.loopback) << c.authority;
}

TEST(WebOriginTest, RefusalDecision) {
    RequestHead plain;
    EXPECT_FALSE(refuse_web_request(plain));  // no Host at all (HTTP/1.0)

    RequestHead with_origin;
    with_origin.host = "127.0.0.1:47890";
    with_origin.has_origin = true;
    RequestHead foreign;
    foreign.host = "rebound.example:47890";
    RequestHead two_hosts;
    two_hosts.host = "localhost";
    two_hosts.multiple_hosts = true;
    for (const RequestHead& head : {with_origin, foreign, two_hosts}) {
        const std::optional<Reply> reply = refuse_web_request(head);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403u);
        EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(reply->body, "Requests from web pages are not accepted");
    }
}

}  // namespace
}  // namespace orvane::hub
