// Which requests count as sent by a web page.
#include <gtest/gtest.h>

#include "service/hub/control/web_origin.hpp"

namespace orvane::hub {
namespace {

TEST(WebOrigin, LoopbackAuthorities) {
    struct Case {
        const char* authority;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"127.0.0.1:47890", true},    {"localhost", true},
        {"LocalHost:47890", true},   {"localhost:9000", true},     {"127.0.0.1:80", true},
        {"localhost:047890", true},  {"localhost:65535", true},    {"localhost:0", true},
        {"localhost:", false},       {"localhost:65536", false},   {"127.0.0.1:99999999", false},
        {"127.0.0.1:4789O", false},  {"localhost:+80", false},     {"localhost:47890:1", false},
        {"evil.example", false},     {"evil.example:47890", false}, {"localhost.", false},
        {"127.0.0.2", false},        {"[::1]:47890", false},       {"[::1]", false},
        {"", false},                 {":47890", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_authority(c.authority), c.loopback) << c.authority;
}

TEST(WebOrigin, RefusalDecision) {
    RequestHead plain;
    EXPECT_FALSE(refuse_web_request(plain));  // no Host at all (HTTP/1.0)
    RequestHead forwarded;  // a port forward or container port map
    forwarded.host = "localhost:9000";
    EXPECT_FALSE(refuse_web_request(forwarded));
    RequestHead absolute;
    absolute.target = "http://LOCALHOST:9000/ping";
    EXPECT_FALSE(refuse_web_request(absolute));
    absolute.host = "127.0.0.1:47890";  // naming loopback differently is still loopback
    EXPECT_FALSE(refuse_web_request(absolute));

    RequestHead with_origin;
    with_origin.host = "127.0.0.1:47890";
    with_origin.has_origin = true;
    RequestHead foreign;
    foreign.host = "rebound.example:47890";
    RequestHead two_hosts;
    two_hosts.host = "localhost";
    two_hosts.multiple_hosts = true;
    RequestHead foreign_target;  // the target's authority replaces Host as the name of the host
    foreign_target.target = "http://rebound.example/ping";
    RequestHead foreign_host_beside_target;  // and a Host beside it must still be loopback
    foreign_host_beside_target.target = "http://localhost/ping";
    foreign_host_beside_target.host = "rebound.example";
    RequestHead target_with_origin;
    target_with_origin.target = "http://127.0.0.1:47890/ping";
    target_with_origin.has_origin = true;
    RequestHead target_with_two_hosts;
    target_with_two_hosts.target = "http://127.0.0.1:47890/ping";
    target_with_two_hosts.host = "localhost";
    target_with_two_hosts.multiple_hosts = true;
    for (const RequestHead& head : {with_origin, foreign, two_hosts, foreign_target, foreign_host_beside_target,
                                    target_with_origin, target_with_two_hosts}) {
        const std::optional<Reply> reply = refuse_web_request(head);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403u);
        EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(reply->body, "Requests from web pages are not accepted");
    }
}

}  // namespace
}  // namespace orvane::hub
