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

// The bytes on either side of each range, and bytes above 0x7F (negative as a char; a
// Latin-1 superscript two and small e acute, which a C locale may call a digit and a letter).
TEST(AsciiClasses, RangesEndAtTheirAsciiNeighbours) {
    struct Case {
        char c;
        bool digit, alpha;
        int hex;
    };
    const Case cases[] = {
        {'/', false, false, -1}, {'0', true, false, 0},   {'9', true, false, 9},   {':', false, false, -1},
        {'@', false, false, -1}, {'A', false, true, 10},  {'F', false, true, 15},  {'G', false, true, -1},
        {'Z', false, true, -1},  {'[', false, false, -1}, {'`', false, false, -1}, {'a', false, true, 10},
        {'f', false, true, 15},  {'g', false, true, -1},  {'z', false, true, -1},  {'{', false, false, -1},
        {'\xb2', false, false, -1}, {'\xe9', false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(is_digit(c.c), c.digit);
        EXPECT_EQ(is_alpha(c.c), c.alpha);
        EXPECT_EQ(is_alnum(c.c), c.digit || c.alpha);
        EXPECT_EQ(hex_digit_value(c.c), c.hex);
        if (c.hex >= 0) {
            EXPECT_EQ(hex_digit_value(hex_digit(static_cast<unsigned>(c.hex))), c.hex);
        }
    }
}

}  // namespace
}  // namespace orvane::hub
