// Reading request targets: which part is the path, which the authority, which are refused.
#include <gtest/gtest.h>

#include <string>

#include "service/hub/control/request_target.hpp"

namespace orvane::hub {
namespace {

TEST(RequestTarget, FormsTable) {
    struct Case {
        const char* target;
        bool usable;
        const char* path;       // when usable
        const char* authority;  // when usable; nullptr: none
    };
    const Case cases[] = {
        // Origin form and the other non-URI forms: a path, query and fragment cut off.
        {"/ping", true, "/ping", nullptr},
        {"/ping?x=1#y", true, "/ping", nullptr},
        {"/ping#frag", true, "/ping", nullptr},
        {"/ping#a?b", true, "/ping", nullptr},
        {"/ping?a#b", true, "/ping", nullptr},
        {"#", true, "/", nullptr},
        {"?q", true, "/", nullptr},
        {"", true, "/", nullptr},
        {"*", true, "*", nullptr},
        {"ping", true, "ping", nullptr},
        {"//evil.example/ping", true, "//evil.example/ping", nullptr},
        {"1http://h/ping", true, "1http://h/ping", nullptr},  // a scheme starts with a letter
        {"/a:b", true, "/a:b", nullptr},
        // Absolute form: the path after the authority, the authority itself.
        {"http://127.0.0.1:47890/ping", true, "/ping", "127.0.0.1:47890"},
        {"HTTP://localhost/ping/x?q#f", true, "/ping/x", "localhost"},
        {"hTtP://localhost:9000", true, "/", "localhost:9000"},
        {"http://localhost?ping", true, "/", "localhost"},
        {"http://localhost#/ping", true, "/", "localhost"},
        {"http://evil.example/ping", true, "/ping", "evil.example"},
        {"http://[::1]:47890/ping", true, "/ping", "[::1]:47890"},
        {"http://localhost//ping", true, "//ping", "localhost"},
        // Refused: other schemes, no "//", an empty authority, userinfo.
        {"https://127.0.0.1:47890/ping", false, "", nullptr},
        {"ftp://localhost/ping", false, "", nullptr},
        {"x-bogus+1.0:/ping", false, "", nullptr},
        {"localhost:47890", false, "", nullptr},  // authority form: not for this server
        {"http:/ping", false, "", nullptr},
        {"http:ping", false, "", nullptr},
        {"http:", false, "", nullptr},
        {"http:///ping", false, "", nullptr},
        {"http://?x", false, "", nullptr},
        {"http://user@127.0.0.1/ping", false, "", nullptr},
        {"http://evil.example@localhost/ping", false, "", nullptr},
        {"http://@localhost/ping", false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<RequestTarget> parsed = parse_request_target(c.target);
        ASSERT_EQ(parsed.has_value(), c.usable);
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, c.path);
        if (c.authority == nullptr) { EXPECT_FALSE(parsed->authority); }
        else EXPECT_EQ(parsed->authority, std::optional<std::string_view>(c.authority));
    }
}

}  // namespace
}  // namespace orvane::hub
