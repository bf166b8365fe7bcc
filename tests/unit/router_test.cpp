// Routing without sockets: the method test before the segment test, the combination of the
// routes' refusals and their ranking, and the reply shapes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "service/hub/control/router.hpp"

namespace orvane::hub {
namespace {

// A reply in owned strings, so it can be compared and printed after the Reply and whatever its
// text points to have gone.
struct Outcome {
    unsigned status;
    std::string content_type;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

// Lets GoogleTest print both sides of a failed comparison; the quotes make an empty body visible.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.status << " [" << o.content_type << "] \"" << o.body << "\"";
}

// Each handler answers with its own text, so the body of a reply tells which route ran. The start
// handler echoes path and arg, which shows that the decoded parameters reached it.
RouteHandlers fake_handlers() {
    return RouteHandlers{
        .ping_text = "DIGEST",
        .start = [](const StartParams& p, const std::optional<PeerAddress>&, const SocketOwner&) { return "started " + p.path + " " + p.arg; },
        .stop = [](const std::optional<PeerAddress>&, const SocketOwner&) { return std::string("stopped"); },
        .logs = [] { return std::make_shared<const std::string>("log"); },
    };
}

// Routes a request all the way, feeding `body` when the start route asks for it.
Outcome route(std::string_view method, std::string_view target, std::optional<std::string_view> content_type = {},
              const BodyResult& body = BodyResult(std::string_view("")), bool* body_read = nullptr) {
    static const RouteHandlers handlers = fake_handlers();  // outlives the replies, as the service's
    RequestHead head;
    head.method = method;
    head.target = target;
    head.content_type = content_type;
    // The head alone may settle the request: the result is an accepted route, a finished refusal,
    // or a demand for the body.
    HeadOutcome first = route_head(head);
    Reply reply;
    if (auto* accepted = std::get_if<Accepted>(&first)) {
        reply = run_accepted(*accepted, handlers);
    } else if (auto* refused = std::get_if<Reply>(&first)) {
        reply = *refused;
    } else {
        // Set only on this branch, so it tells whether routing asked for the body at all. The
        // caller must set it to false beforehand.
        if (body_read) *body_read = true;
        // The second stage takes what the first one handed over in NeedsBody, and can only end in
        // an accepted route or a refusal.
        BodyOutcome second = route_body(head, std::get<NeedsBody>(first), body);
        if (auto* accepted = std::get_if<Accepted>(&second)) reply = run_accepted(*accepted, handlers);
        else reply = std::get<Reply>(second);
    }
    return Outcome{reply.status, std::string(reply.content_type), std::string(reply.body_text())};
}

const std::string UTF8 = "text/plain; charset=utf-8";
// The answer for a wrong method and for an unknown path alike. It copies UTF8 while being
// initialised, so it has to stay below it.
const Outcome NOT_ALLOWED{405, UTF8, "HTTP method not allowed"};

// Why an unknown path gives 405 and not 404: each route tests the method first, so for GET
// /nowhere the POST routes refuse with 405 and the GET routes with 404, and 405 outranks 404. With
// both GET and POST routes present, some route refuses by method whatever the request.
TEST(Router, MethodAndSegmentTable) {
    struct Case {
        const char* method;
        const char* target;
        Outcome expected;
    };
    // Only the first segment picks the route, and it must match byte for byte: "/ping/x/y" is
    // served, while "/PING" and "/p%69ng" are not, since neither case nor percent escapes are
    // folded. "//ping" has an empty first segment, and "ping:x" reads as a URI with the scheme
    // "ping", hence its 400.
    const Case cases[] = {
        {"GET", "/ping", {200, UTF8, "DIGEST"}},
        {"GET", "/ping/", {200, UTF8, "DIGEST"}},
        {"GET", "/ping/x/y", {200, UTF8, "DIGEST"}},
        {"GET", "/ping?x=1", {200, UTF8, "DIGEST"}},
        {"GET", "ping", {200, UTF8, "DIGEST"}},  // no leading "/": the position starts at 0
        {"GET", "/ping?", {200, UTF8, "DIGEST"}},
        {"GET", "/PING", NOT_ALLOWED},
        {"GET", "/pingx", NOT_ALLOWED},
        {"GET", "//ping", NOT_ALLOWED},
        {"GET", "/p%69ng", NOT_ALLOWED},
        {"GET", "/", NOT_ALLOWED},
        {"GET", "", NOT_ALLOWED},
        {"GET", "?ping", NOT_ALLOWED},
        {"get", "/ping", NOT_ALLOWED},
        {"HEAD", "/ping", NOT_ALLOWED},
        {"POST", "/ping", NOT_ALLOWED},
        {"GET", "/start", NOT_ALLOWED},
        {"GET", "/stop", NOT_ALLOWED},
        {"PUT", "/logs", NOT_ALLOWED},
        {"DELETE", "/nowhere", NOT_ALLOWED},
        {"POST", "/nowhere", NOT_ALLOWED},
        {"POST", "/stop", {200, UTF8, "stopped"}},
        {"POST", "/stop/", {200, UTF8, "stopped"}},
        {"GET", "/logs", {200, "text/plain", "log"}},
        {"GET", "/logs/anything?q", {200, "text/plain", "log"}},
        // A fragment is not part of the path either.
        {"GET", "/ping#x", {200, UTF8, "DIGEST"}},
        {"GET", "/pi#ng", NOT_ALLOWED},
        {"GET", "#/ping", NOT_ALLOWED},
        // Absolute form: the path after the authority is routed.
        {"GET", "http://127.0.0.1:47890/ping", {200, UTF8, "DIGEST"}},
        {"POST", "HTTP://localhost/stop?now", {200, UTF8, "stopped"}},
        {"GET", "http://localhost/logs#end", {200, "text/plain", "log"}},
        {"GET", "http://localhost", NOT_ALLOWED},
        {"GET", "http://localhost/nowhere", NOT_ALLOWED},
        // A target with another scheme, userinfo or no host is not routed at all.
        {"GET", "https://127.0.0.1:47890/ping", {400, UTF8, "Request target must be a path or an http:// URI"}},
        {"GET", "http://user@localhost/ping", {400, UTF8, "Request target must be a path or an http:// URI"}},
        {"POST", "http:///stop", {400, UTF8, "Request target must be a path or an http:// URI"}},
        {"GET", "ping:x", {400, UTF8, "Request target must be a path or an http:// URI"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(route(c.method, c.target), c.expected);
    }
}

// For a POST to /start the GET routes still refuse with 405, so each 415 and 400 below also shows
// that the start route's own refusal wins over theirs.
TEST(Router, StartStepsAndTheirRefusalsOutrankMethodRefusals) {
    struct Case {
        const char* name;
        std::optional<std::string_view> content_type;
        // Holds either the body text or, for a failed read, the error message that ends up in the
        // reply.
        BodyResult body;
        Outcome expected;
        bool reads_body;
    };
    // A missing content type is let through and the body is decoded as JSON. A wrong one is
    // refused from the head, so that body is never asked for.
    const Case cases[] = {
        {"no content type", std::nullopt, BodyResult(std::string_view(R"({"path":"p","arg":"a"})")),
         {200, UTF8, "started p a"}, true},
        {"json with charset", std::string_view("application/json; charset=utf-8"),
         BodyResult(std::string_view(R"(["p",""])")), {200, UTF8, "started p "}, true},
        {"text/plain", std::string_view("text/plain"), BodyResult(std::string_view("{}")),
         {415, UTF8, "The request's content-type is not supported"}, false},
        {"bad json", std::nullopt, BodyResult(std::string_view("{}")),
         {400, UTF8, "Request body deserialize error: missing field `path` at line 1 column 2"}, true},
        {"body read failure", std::nullopt, BodyResult(unexpected{std::string("body too large")}),
         {400, UTF8, "Request body read error: body too large"}, true},
    };
    for (const Case& c : cases) {
        // The absolute form must reach the same route in both stages, the one that looks at the
        // head and the one that takes the body.
        for (const char* target : {"/start", "http://localhost:47890/start"}) {
            SCOPED_TRACE(std::string(c.name) + " " + target);
            // Declared inside the loop so that a read in one round cannot carry over into the
            // next.
            bool body_read = false;
            EXPECT_EQ(route("POST", target, c.content_type, c.body, &body_read), c.expected);
            EXPECT_EQ(body_read, c.reads_body);
        }
    }
}

// The order checked is 415, then 400, then 405, then 404, which is not the numeric order. Between
// two refusals of equal status the later route's is kept.
TEST(Router, CombinationAndRanking) {
    const RouteRefusal nf = RouteRefusal::not_found();
    const RouteRefusal mna = RouteRefusal::method_not_allowed();
    const RouteRefusal media = RouteRefusal::unsupported_media_type();
    const RouteRefusal read_a = RouteRefusal::body_read_error("a");
    const RouteRefusal read_b = RouteRefusal::body_read_error("b");
    struct Case {
        const char* name;
        // Listed in the order in which the routes would have refused; the list must not be empty,
        // as the reply is built from the last combined value.
        std::vector<RouteRefusal> in_route_order;
        Outcome expected;
    };
    const Case cases[] = {
        {"only not found", {nf, nf, nf, nf}, {404, "", ""}},
        {"405 beats not found", {nf, mna, nf}, NOT_ALLOWED},
        {"not found never displaces", {mna, nf}, NOT_ALLOWED},
        {"415 beats 405 either side", {mna, media, mna}, {415, UTF8, "The request's content-type is not supported"}},
        {"415 beats 400", {read_a, media}, {415, UTF8, "The request's content-type is not supported"}},
        {"415 beats later 400", {media, read_a}, {415, UTF8, "The request's content-type is not supported"}},
        {"equal statuses: the later route wins", {read_a, read_b}, {400, UTF8, "Request body read error: b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RouteRefusal> so_far;
        // Folds the list from the left: the new refusal goes first and the result so far second,
        // null for the first route. For {mna, media, mna} the result is 405, then 415, and stays
        // 415.
        for (const RouteRefusal& r : c.in_route_order) so_far = combine(r, so_far ? &*so_far : nullptr);
        // A refusal that is "not found" alone gives a bare 404, with no content type and no body.
        const Reply reply = refusal_reply(*so_far);
        EXPECT_EQ((Outcome{reply.status, std::string(reply.content_type), std::string(reply.body_text())}), c.expected);
    }
}

}  // namespace
}  // namespace orvane::hub
