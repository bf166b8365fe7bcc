#include "service/hub/supervision/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::hub {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Everything the splitter yields for `input` delivered in the given pieces, end included.
Lines split(const std::vector<std::string_view>& pieces, std::size_t max_line = MAX_LINE_BYTES) {
    LineSplitter splitter(max_line);
    Lines out;
    for (const auto piece : pieces)
        for (auto& line : splitter.feed(piece)) out.push_back(std::move(line));
    if (auto last = splitter.finish()) out.push_back(std::move(*last));
    return out;
}

struct Case {
    std::string input;
    Lines lines;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"", {}},
        {"\n", {""}},
        {"alpha\r\nbeta\n", {"alpha", "beta"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"x\ry\n", {"x\ry"}},            // a lone CR does not split
        {"p\r\r\n", {"p\r"}},            // only one CR goes
        {"word", {"word"}},              // last line without LF kept
        {"word\r", {"word\r"}},          // ... and its CR too
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"caf\xc3\xa9\n\xe2\x82\xac\n\xf0\x9f\x98\x80", {"caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}},
        // The first invalid line stops everything, including valid lines after it.
        {"ok\nbad\xff\nlater\n", {"ok"}},
        {"ok\nbad\xff", {"ok"}},
        {"ok\n\xc3\n\xa9\n", {"ok"}},    // a sequence cut by LF is invalid on both sides
        {"\xc0\xaf\n", {}},              // overlong
        {"\xed\xa0\x80\n", {}},          // surrogate
        {"\xf4\x90\x80\x80\n", {}},      // above U+10FFFF
        {"nul\0inside\n"s, {"nul\0inside"s}},  // NUL is valid UTF-8
    };
    return table;
}

void expect_same_at_every_boundary(const std::vector<Case>& table, std::size_t max_line) {
    for (const Case& c : table) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(split({c.input}, max_line), c.lines);
        for (std::size_t i = 0; i <= c.input.size(); ++i) {
            const std::string_view in(c.input);
            EXPECT_EQ(split({in.substr(0, i), in.substr(i)}, max_line), c.lines) << "split at " << i;
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.input.size(); ++i) bytes.push_back(std::string_view(c.input).substr(i, 1));
        EXPECT_EQ(split(bytes, max_line), c.lines) << "one byte at a time";
    }
}

TEST(LineSplitter, SplitsEveryInputTheSameAtEveryPieceBoundary) {
    expect_same_at_every_boundary(cases(), MAX_LINE_BYTES);
}

// With a maximum of 8 bytes: longer lines are cut on a character boundary and marked, the
// rest of the line is still checked as UTF-8, and the next line is unaffected.
TEST(LineSplitter, CutsLinesLongerThanTheMaximum) {
    const std::vector<Case> table = {
        {"12345678\n", {"12345678"}},
        {"12345678\r\n", {"12345678"}},  // the CR before the LF does not count
        {"123456789\n", {"12345678 [line cut: first 8 of 9 bytes kept]"}},
        {"123456789\r\n", {"12345678 [line cut: first 8 of 9 bytes kept]"}},
        {"1234567890abc\r\nnext\n", {"12345678 [line cut: first 8 of 13 bytes kept]", "next"}},
        {"1234567890abc", {"12345678 [line cut: first 8 of 13 bytes kept]"}},
        {"123456789\r", {"12345678 [line cut: first 8 of 10 bytes kept]"}},  // no LF: the CR stays
        {"1234567\xc3\xa9xx\n", {"1234567 [line cut: first 7 of 11 bytes kept]"}},
        {"123456\xf0\x9f\x98\x80zz\n", {"123456 [line cut: first 6 of 12 bytes kept]"}},
        {"123456789\xc3\xa9\n", {"12345678 [line cut: first 8 of 11 bytes kept]"}},
        // Invalid bytes anywhere in the line still stop the splitter, cut part or not.
        {"ok\n123456789\xff\nlater\n", {"ok"}},
        {"ok\n\xff" "23456789\nlater\n", {"ok"}},
        {"ok\n123456789\xc3\n", {"ok"}},
        {"ok\n123456789\xc3", {"ok"}},
    };
    expect_same_at_every_boundary(table, 8);
}

TEST(LineSplitter, LineWithoutLineFeedsHoldsOnlyTheMaximum) {
    LineSplitter splitter;
    const std::string piece(8192, 'x');
    for (int i = 0; i < 128; ++i) EXPECT_EQ(splitter.feed(piece), Lines{});  // 1 MiB
    const auto last = splitter.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, std::string(MAX_LINE_BYTES, 'x') + " [line cut: first 65536 of 1048576 bytes kept]");
}

TEST(LineSplitter, StopsForGoodAfterAnInvalidLine) {
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("first\nsecond\xfe\nthird\n"), Lines{"first"});
    EXPECT_TRUE(splitter.stopped());
    EXPECT_EQ(splitter.feed("more\n"), Lines{});
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, AssemblesALineLongerThanAnyPiece) {
    const std::string long_line(MAX_LINE_BYTES, 'z');
    LineSplitter splitter;
    for (std::size_t i = 0; i < long_line.size(); i += 8192)
        EXPECT_EQ(splitter.feed(std::string_view(long_line).substr(i, 8192)), Lines{});
    EXPECT_EQ(splitter.feed("\r\n"), Lines{long_line});
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

}  // namespace
}  // namespace orvane::hub
