// How header fields become a RequestHead, for HTTP/1.x and HTTP/2 inputs alike: the one
// head the web-page check and the router see, whichever version carried the request.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/hub/control/request_head_builder.hpp"

namespace orvane::hub {
namespace {

// What a head says, owned, so cases can state it and failures print it.
struct Head {
    // Equality covers all seven members. The flags default to false, so a case can leave them off
    // the end and still assert that they are not set.
    std::string method;
    std::string target;
    std::optional<std::string> content_type;
    std::optional<std::string> host;
    bool multiple_hosts = false;
    bool has_origin = false;
    bool http10 = false;
    bool operator==(const Head&) const = default;
};

// GoogleTest prints a failed comparison through this operator. An absent value shows as "(none)"
// and a present but empty one as nothing, which keeps the two apart in the output.
std::ostream& operator<<(std::ostream& os, const Head& h) {
    return os << h.method << " " << h.target << " type=" << h.content_type.value_or("(none)")
              << " host=" << h.host.value_or("(none)") << " multiple_hosts=" << h.multiple_hosts
              << " origin=" << h.has_origin << " http10=" << h.http10;
}

// A RequestHead holds views, so its text is copied here while the builder and the buffers behind
// it still exist.
Head owned(const RequestHead& h) {
    // Keeps an absent value absent and an empty one present; the "empty content-type is present"
    // case depends on that.
    auto copy = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
    return Head{std::string(h.method), std::string(h.target), copy(h.content_type), copy(h.host),
                h.multiple_hosts,      h.has_origin,          h.http10};
}

// Stands for an HTTP/1.x first line. A case without one must supply the method and path as
// ":method" and ":path" fields.
struct RequestLine {
    std::string_view method, target;
    bool http10;
};

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

// Runs one case through a builder that stores its text as Text. The request line, if there is one,
// goes in before the fields, as it would arrive, and the fields follow in the order given.
template <class Text>
Head build(const std::optional<RequestLine>& line, const Fields& fields) {
    RequestHeadBuilder<Text> builder;
    if (line) builder.request_line(line->method, line->target, line->http10);
    for (const auto& [name, value] : fields) builder.field(name, value);
    // The builder also offers the method by itself, and it must agree with the one in the finished
    // head.
    EXPECT_EQ(builder.method(), builder.head().method);
    // The copy is made before the local builder goes out of scope.
    return owned(builder.head());
}

TEST(RequestHeadBuilder, FieldsToHead) {
    struct Case {
        const char* name;
        std::optional<RequestLine> line;  // HTTP/1.x; HTTP/2 sends pseudo-header fields instead
        Fields fields;
        Head expected;
    };
    const RequestLine get_ping{"GET", "/ping", false};
    const RequestLine post_start{"POST", "/start", false};
    const Fields h2_get_ping{{":method", "GET"}, {":scheme", "http"}, {":path", "/ping"}};
    // Puts the given fields after the three pseudo-header fields, so their order in the case is
    // their order of arrival, which decides which host or content type is kept.
    auto h2 = [&](Fields more) {
        Fields all = h2_get_ping;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The two versions differ over repeated hosts. In HTTP/1.x a second Host sets multiple_hosts
    // even when it has the same value; in HTTP/2 an ":authority" and an equal "host" count as one,
    // and only a different value sets the flag. Either way the first value seen stays in host, so
    // ":authority" evil.example followed by "host" localhost gives evil.example with the flag set.
    const Case cases[] = {
        // HTTP/1.x
        {"h1 plain", get_ping, {{"Host", "127.0.0.1:47890"}, {"User-Agent", "x"}},
         {"GET", "/ping", {}, "127.0.0.1:47890"}},
        {"h1 without host", RequestLine{"GET", "/ping", true}, {}, {"GET", "/ping", {}, {}, false, false, true}},
        {"h1 names in any case", post_start,
         {{"HOST", "localhost"}, {"Content-TYPE", "application/json"}, {"oRiGiN", "null"}},
         {"POST", "/start", "application/json", "localhost", false, true}},
        {"h1 first content-type wins", post_start,
         {{"Content-Type", "application/json"}, {"content-type", "text/plain"}},
         {"POST", "/start", "application/json", {}}},
        {"h1 empty content-type is present", post_start, {{"Content-Type", ""}}, {"POST", "/start", "", {}}},
        {"h1 second host", get_ping, {{"Host", "localhost"}, {"Host", "evil.example"}},
         {"GET", "/ping", {}, "localhost", true}},
        {"h1 same host twice", get_ping, {{"Host", "localhost"}, {"host", "localhost"}},
         {"GET", "/ping", {}, "localhost", true}},
        {"h1 empty origin counts", get_ping, {{"Origin", ""}}, {"GET", "/ping", {}, {}, false, true}},
        {"h1 look-alike names ignored", get_ping, {{"Hosts", "evil"}, {"X-Origin", "x"}, {"Content-Type2", "x"}},
         {"GET", "/ping", {}, {}}},
        // HTTP/2
        {"h2 authority", std::nullopt, h2({{":authority", "127.0.0.1:47890"}}), {"GET", "/ping", {}, "127.0.0.1:47890"}},
        {"h2 host alone", std::nullopt, h2({{"host", "localhost"}}), {"GET", "/ping", {}, "localhost"}},
        {"h2 authority and the same host", std::nullopt, h2({{":authority", "localhost"}, {"host", "localhost"}}),
         {"GET", "/ping", {}, "localhost"}},
        {"h2 authority and another host", std::nullopt,
         h2({{":authority", "localhost"}, {"host", "evil.example"}}), {"GET", "/ping", {}, "localhost", true}},
        {"h2 foreign authority and loopback host", std::nullopt,
         h2({{":authority", "evil.example"}, {"host", "localhost"}}), {"GET", "/ping", {}, "evil.example", true}},
        {"h2 second host", std::nullopt, h2({{"host", "localhost"}, {"host", "evil.example"}}),
         {"GET", "/ping", {}, "localhost", true}},
        {"h2 origin", std::nullopt, h2({{":authority", "localhost"}, {"origin", "https://evil.example"}}),
         {"GET", "/ping", {}, "localhost", false, true}},
        {"h2 first content-type wins", std::nullopt,
         {{":method", "POST"}, {":path", "/start"}, {"content-type", "application/json"}, {"content-type", "text/html"}},
         {"POST", "/start", "application/json", {}}},
        {"h2 without path", std::nullopt, {{":method", "GET"}}, {"GET", "", {}, {}}},
    };
    for (const Case& c : cases) {
        // The views of an HTTP/1.x parser and the copies of an HTTP/2 stream give one head.
        EXPECT_EQ(build<std::string_view>(c.line, c.fields), c.expected) << c.name;
        EXPECT_EQ(build<std::string>(c.line, c.fields), c.expected) << c.name;
    }
}

// An HTTP/2 stream's fields arrive in buffers that nghttp2 reuses once each callback returns.
TEST(RequestHeadBuilder, OwningBuilderKeepsCopies) {
    // A single buffer carries every value, as a reused callback buffer would, so a builder that
    // kept views would end up reading '#' characters.
    RequestHeadBuilder<std::string> builder;
    std::string buffer;
    for (const auto& [name, value] : Fields{{":method", "POST"},
                                            {":path", "/start"},
                                            {":authority", "localhost"},
                                            {"host", "localhost"},
                                            {"content-type", "application/json"}}) {
        buffer = value;
        builder.field(name, buffer);
        // Overwrites the value at its full length before the next field arrives. The "host" field
        // is thus compared with ":authority" after the latter's buffer is gone; without a copy the
        // two would differ and multiple_hosts would be set.
        buffer.assign(buffer.size(), '#');
    }
    // The flags left off default to false, so this also checks that the equal authority and host
    // were taken as one.
    EXPECT_EQ(owned(builder.head()), (Head{"POST", "/start", "application/json", "localhost"}));
}

}  // namespace
}  // namespace orvane::hub
