#include "service/hub/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::hub {
namespace {

// Only A-Z fold. The bytes next to the letters ('@' '[' '`' '{') and bytes above 0x7F (a
// Latin-1 capital and small letter, UTF-8 lead bytes) must not: a fold by "| 0x20" or by the
// C locale would take them for letters.
TEST(AsciiCase, OnlyLettersFold) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"Content-Type", "content-type", true},
        {"LOCALHOST", "localhost", true},
        {"", "", true},
        {"host", "hosts", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC0", "\xE0", false},
        {"\xC3\x80", "\xC3\xA0", false},
        {"a\0b"sv, "A\0B"sv, true},
        {"a\0b"sv, "a"sv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(iequals(c.a, c.b), c.equal);
        EXPECT_EQ(iequals(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace orvane::hub
