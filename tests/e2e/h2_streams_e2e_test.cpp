// Several HTTP/2 streams on one connection: one after another, and all at once, with the
// start route's body, a blocking handler and client resets among them.
#include <gtest/gtest.h>

#include "h2_client.hpp"
#include "service/hub/build_config.hpp"
#include "service_fixture.hpp"

namespace orvane::e2e {
namespace {

const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

struct StreamCase {
    Request request;
    long status;
    std::string body_prefix;  // the reply body starts with this ("" matches anything for 200s with no check)
    bool exact = true;
};

Request req(std::string method, std::string path, std::vector<std::string> headers = {}, std::string body = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    r.has_body = !body.empty();
    r.body = std::move(body);
    return r;
}

// A mix that exercises every kind of answer: a route, a refusal, a body read and decoded,
// and the web-page refusal, which is decided per stream.
std::vector<StreamCase> mixed_cases() {
    return {
        {req("GET", "/ping"), 200, DIGEST},
        {req("GET", "/nowhere"), 405, "HTTP method not allowed"},
        {req("POST", "/stop"), 200, ""},
        {req("POST", "/start", {"content-type: application/json"}, "{"), 400, "Request body deserialize error: ", false},
        {req("POST", "/start", {"content-type: text/plain"}, "{}"), 415, "The request's content-type is not supported"},
        {req("GET", "/ping", {"origin: http://example.test"}), 403, "Requests from web pages are not accepted"},
        {req("GET", "/logs"), 200, "", false},
        {req("GET", "/ping?again=1"), 200, DIGEST},
    };
}

void expect_reply(const H2Reply& reply, const StreamCase& c, const std::string& label) {
    SCOPED_TRACE(label + " " + c.request.method + " " + c.request.path);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.reset_code, 0u);
    EXPECT_EQ(reply.status, c.status);
    if (c.exact) { EXPECT_EQ(reply.body, c.body_prefix); }
    else EXPECT_EQ(reply.body.substr(0, c.body_prefix.size()), c.body_prefix);
}

class H2StreamsTest : public ServiceTest {};

TEST_F(H2StreamsTest, StreamsOneAfterAnotherAreEachAnswered) {
    H2Connection connection;
    ASSERT_TRUE(connection.connected());
    const std::vector<StreamCase> cases = mixed_cases();
    for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::int32_t id = connection.submit(cases[i].request);
            ASSERT_GT(id, 0);
            ASSERT_TRUE(connection.run()) << "stream " << i << " got no complete reply";
            expect_reply(connection.reply(id), cases[i], "round " + std::to_string(round));
        }
    }
    EXPECT_FALSE(connection.peer_closed());
}

TEST_F(H2StreamsTest, ConcurrentStreamsAreEachAnsweredWithTheirOwnReply) {
    H2Connection connection;
    ASSERT_TRUE(connection.connected());
    const std::vector<StreamCase> cases = mixed_cases();
    std::vector<std::pair<std::int32_t, std::size_t>> sent;
    // Ten of each, interleaved, all submitted before any reply is read: 80 streams stay
    // under the 100 the service allows at once.
    for (int copy = 0; copy < 10; ++copy) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::int32_t id = connection.submit(cases[i].request);
            ASSERT_GT(id, 0);
            sent.emplace_back(id, i);
        }
    }
    ASSERT_TRUE(connection.run(std::chrono::seconds(20)));
    for (const auto& [id, i] : sent) expect_reply(connection.reply(id), cases[i], "stream " + std::to_string(id));
}

// A start that launches runs on a worker; pings on the same connection must not wait for it,
// and the stop afterwards must find the launched program.
TEST_F(H2StreamsTest, LaunchOnOneStreamWhileOthersAreServed) {
    H2Connection connection;
    ASSERT_TRUE(connection.connected());
    const std::string body = std::string(R"({"path":")") + ORVANE_DEMO_PROGRAM + R"(","arg":"stderr-wait:h2 streams"})";
    const std::int32_t start = connection.submit(req("POST", "/start", {"content-type: application/json"}, body));
    std::vector<std::int32_t> pings;
    for (int i = 0; i < 20; ++i) pings.push_back(connection.submit(req("GET", "/ping")));
    ASSERT_TRUE(connection.run());
    EXPECT_EQ(connection.reply(start).status, 200);
    EXPECT_EQ(connection.reply(start).body, "");
    for (std::int32_t id : pings) EXPECT_EQ(connection.reply(id).body, DIGEST);

    const std::int32_t stop = connection.submit(req("POST", "/stop"));
    ASSERT_TRUE(connection.run());
    EXPECT_EQ(connection.reply(stop).status, 200);
}

// A body over the limit is refused on its stream; the connection's flow-control windows must
// still let later streams through.
TEST_F(H2StreamsTest, OversizedBodyIsRefusedAndTheConnectionGoesOn) {
    H2Connection connection;
    ASSERT_TRUE(connection.connected());
    const std::int32_t big =
        connection.submit(req("POST", "/start", {"content-type: application/json"}, std::string(3 * 1024 * 1024, ' ')));
    ASSERT_TRUE(connection.run(std::chrono::seconds(20)));
    EXPECT_EQ(connection.reply(big).status, 400);
    EXPECT_EQ(connection.reply(big).body, "Request body read error: body too large");

    for (int i = 0; i < 3; ++i) {
        const std::int32_t ping = connection.submit(req("GET", "/ping"));
        ASSERT_TRUE(connection.run());
        EXPECT_EQ(connection.reply(ping).body, DIGEST);
    }
}

TEST_F(H2StreamsTest, StreamsResetByTheClientDoNotDisturbTheOthers) {
    H2Connection connection;
    ASSERT_TRUE(connection.connected());
    std::vector<std::int32_t> kept;
    for (int i = 0; i < 30; ++i) {
        // A start whose body never ends, reset at once, between two pings.
        Request open_start = req("POST", "/start", {"content-type: application/json"});
        const std::int32_t abandoned = connection.submit(open_start);
        connection.reset(abandoned);
        kept.push_back(connection.submit(req("GET", "/ping")));
    }
    ASSERT_TRUE(connection.run());
    for (std::int32_t id : kept) {
        EXPECT_EQ(connection.reply(id).status, 200);
        EXPECT_EQ(connection.reply(id).body, DIGEST);
    }
    EXPECT_FALSE(connection.peer_closed());
}

}  // namespace
}  // namespace orvane::e2e
