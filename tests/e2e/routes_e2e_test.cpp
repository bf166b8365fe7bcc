// The route table as clients see it, over HTTP/1.0, HTTP/1.1 and h2c alike.
#include <gtest/gtest.h>

#include "service/hub/build_config.hpp"
#include "service_fixture.hpp"

namespace orvane::e2e {
namespace {

constexpr const char* TEXT_UTF8 = "text/plain; charset=utf-8";
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;
const std::string NOT_ALLOWED = "HTTP method not allowed";

struct RouteCase {
    const char* name;
    Request request;
    long status;
    std::string content_type;  // "" : no content-type header at all
    std::string body;
};

Request req(std::string method, std::string path, std::vector<std::string> headers = {}) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
}

Request with_body(Request r, std::string body) {
    r.body = std::move(body);
    r.has_body = true;
    return r;
}

const std::vector<RouteCase>& route_cases() {
    static const std::vector<RouteCase> cases = {
        {"ping", req("GET", "/ping"), 200, TEXT_UTF8, DIGEST},
        {"ping_rest_of_path", req("GET", "/ping/anything"), 200, TEXT_UTF8, DIGEST},
        {"ping_trailing_slash", req("GET", "/ping/"), 200, TEXT_UTF8, DIGEST},
        {"ping_query", req("GET", "/ping?x=1"), 200, TEXT_UTF8, DIGEST},
        {"ping_upper_case", req("GET", "/PING"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"ping_longer_word", req("GET", "/pingx"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"ping_empty_first_segment", req("GET", "//ping"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"ping_percent_escaped", req("GET", "/p%69ng"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"root", req("GET", "/"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"post_ping", req("POST", "/ping"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"put_logs", req("PUT", "/logs"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"get_start", req("GET", "/start"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"get_start_with_body_not_read", with_body(req("GET", "/start"), R"({"path":"x","arg":""})"), 405, TEXT_UTF8,
         NOT_ALLOWED},
        {"get_stop", req("GET", "/stop"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"get_nowhere", req("GET", "/nowhere"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"delete_nowhere", req("DELETE", "/nowhere"), 405, TEXT_UTF8, NOT_ALLOWED},
        {"stop_empty_slot", req("POST", "/stop"), 200, TEXT_UTF8, ""},
        {"stop_body_ignored", with_body(req("POST", "/stop", {"Content-Type: text/plain"}), "anything"), 200, TEXT_UTF8, ""},
        {"stop_rest_of_path", req("POST", "/stop/now"), 200, TEXT_UTF8, ""},
        {"start_text_plain", with_body(req("POST", "/start", {"Content-Type: text/plain"}), "{}"), 415, TEXT_UTF8,
         "The request's content-type is not supported"},
        {"start_bad_json", with_body(req("POST", "/start", {"Content-Type: application/json"}), "{"), 400, TEXT_UTF8,
         "Request body deserialize error: EOF while parsing an object at line 1 column 1"},
        {"start_empty_body", with_body(req("POST", "/start"), ""), 400, TEXT_UTF8,
         "Request body deserialize error: EOF while parsing a value at line 1 column 0"},
        {"start_refused_digest",
         with_body(req("POST", "/start", {"Content-Type: application/json; charset=utf-8"}),
                   R"({"path":"/nonexistent/program","arg":""})"),
         200, TEXT_UTF8,
         "The SHA256 hash of the program requesting execution is: . The helper program only allows execution of "
         "applications with the SHA256 hash: " + DIGEST + "."},
        {"web_origin", req("GET", "/ping", {"Origin: http://example.com"}), 403, TEXT_UTF8,
         "Requests from web pages are not accepted"},
        {"web_origin_null", req("POST", "/stop", {"Origin: null"}), 403, TEXT_UTF8, "Requests from web pages are not accepted"},
        {"localhost_host", req("GET", "/ping", {"Host: localhost:47890"}), 200, TEXT_UTF8, DIGEST},
        {"localhost_host_no_port", req("GET", "/ping", {"Host: LOCALHOST"}), 200, TEXT_UTF8, DIGEST},
        {"foreign_host", req("GET", "/ping", {"Host: attacker.example:47890"}), 403, TEXT_UTF8,
         "Requests from web pages are not accepted"},
        {"forwarded_port", req("GET", "/ping", {"Host: localhost:9000"}), 200, TEXT_UTF8, DIGEST},
        {"foreign_host_no_port", req("GET", "/ping", {"Host: attacker.example"}), 403, TEXT_UTF8,
         "Requests from web pages are not accepted"},
    };
    return cases;
}

class RouteTableTest : public ServiceTest, public ::testing::WithParamInterface<Protocol> {};

TEST_P(RouteTableTest, EveryCaseAnswersExactly) {
    for (const RouteCase& c : route_cases()) {
        SCOPED_TRACE(c.name);
        const Response r = send(GetParam(), c.request);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        const auto types = r.header_values("content-type");
        if (c.content_type.empty()) {
            EXPECT_TRUE(types.empty());
        } else {
            ASSERT_EQ(types.size(), 1u);
            EXPECT_EQ(types[0], c.content_type);
        }
        EXPECT_EQ(r.header_values("date").size(), 1u);
        EXPECT_TRUE(r.header_values("server").empty());
        EXPECT_EQ(r.header_values("content-length"), std::vector<std::string>{std::to_string(c.body.size())});
    }
}

TEST_P(RouteTableTest, LogsCarryExactlyOnePlainTextType) {
    const Response r = send(GetParam(), req("GET", "/logs"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header_values("content-type"), std::vector<std::string>{"text/plain"});
}

TEST_P(RouteTableTest, HeadIsNotGet) {
    const Response r = send(GetParam(), req("HEAD", "/ping"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "");
}

TEST_P(RouteTableTest, SeveralRequestsOnOneConnectionAnsweredInOrder) {
    if (GetParam() == Protocol::h2c) {
        GTEST_SKIP() << "this libcurl sends no further request on a reused prior-knowledge connection; "
                        "streams on one connection are covered by H2StreamsTest";
    }
    long connections = 0;
    const std::vector<Response> replies = send_on_one_connection(
        GetParam(), {req("GET", "/ping"), req("GET", "/nowhere"), req("POST", "/stop"), req("GET", "/ping")}, &connections);
    ASSERT_EQ(replies.size(), 4u);
    for (const Response& r : replies) EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(replies[0].body, DIGEST);
    EXPECT_EQ(replies[1].status, 405);
    EXPECT_EQ(replies[2].status, 200);
    EXPECT_EQ(replies[3].body, DIGEST);
    // HTTP/1.0 without keep-alive closes after every reply; the others reuse the connection.
    if (GetParam() != Protocol::http10) { EXPECT_EQ(connections, 1); }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RouteTableTest,
                         ::testing::Values(Protocol::http10, Protocol::http11, Protocol::h2c),
                         [](const auto& info) { return protocol_name(info.param); });

}  // namespace
}  // namespace orvane::e2e
