#include "service/hub/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::hub {
namespace {

// The first and last code point of each sequence length, both sides of the surrogates, and
// how many bytes a broken sequence takes before reading starts again: the lead byte and the
// continuation bytes that could still have begun a valid character, never the byte that broke
// it.
TEST(Utf8Decode, ReadsOneCharacterOrTheBytesThatBeginNone) {
    struct Case {
        std::string_view bytes;
        std::size_t at;
        bool valid;
        char32_t code;  // when valid
        std::size_t length;
    };
    const Case cases[] = {
        {"A", 0, true, U'A', 1},
        {"\xc2\x80", 0, true, 0x80, 2},
        {"\xdf\xbf", 0, true, 0x7FF, 2},
        {"\xe0\xa0\x80", 0, true, 0x800, 3},
        {"\xed\x9f\xbf", 0, true, 0xD7FF, 3},
        {"\xee\x80\x80", 0, true, 0xE000, 3},
        {"\xef\xbf\xbf", 0, true, 0xFFFF, 3},
        {"\xf0\x90\x80\x80", 0, true, 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", 0, true, 0x10FFFF, 4},
        {"a\xe2\x82\xac", 1, true, 0x20AC, 3},
        {"\x80", 0, false, 0, 1},                // a continuation byte
        {"\xc1\xbf", 0, false, 0, 1},            // overlong U+007F
        {"\xe0\x9f\xbf", 0, false, 0, 1},        // overlong U+07FF
        {"\xf0\x8f\xbf\xbf", 0, false, 0, 1},    // overlong U+FFFF
        {"\xed\xa0\x80", 0, false, 0, 1},        // U+D800
        {"\xf4\x90\x80\x80", 0, false, 0, 1},    // U+110000
        {"\xf5\x80\x80\x80", 0, false, 0, 1},
        {"\xff", 0, false, 0, 1},
        {"\xe2\x82", 0, false, 0, 2},            // cut off by the end
        {"\xe2\x82" "A", 0, false, 0, 2},        // cut off by a byte that is read next
        {"\xf0\x9f\x98\xf0\x9f\x98\x80", 0, false, 0, 3},
        {"\xf0\x9f\x98\xf0\x9f\x98\x80", 3, true, 0x1F600, 4},
        {"\xc3\xc3\xa9", 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.bytes) << " at " << c.at);
        const Utf8Char read = decode_utf8(c.bytes, c.at);
        EXPECT_EQ(read.valid, c.valid);
        EXPECT_EQ(read.length, c.length);
        EXPECT_EQ(read.code, c.valid ? c.code : U'\uFFFD');
        if (c.at == 0 && c.length == c.bytes.size()) {
            EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        }
    }
}

}  // namespace
}  // namespace orvane::hub
