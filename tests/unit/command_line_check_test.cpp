// Whether a launched program reads the path and argument it is given, once Windows has
// converted its command line to the ANSI code page for a narrow main() (best fit included).
// The conversion is modelled here for the characters that matter; the Windows test under Wine
// checks the model against the system's own conversion (windows_ansi_command_line_test.cpp).
#include "service/hub/supervision/command_line_check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/hub/supervision/command_line.hpp"
#include "service/hub/supervision/command_line_split.hpp"

namespace orvane::hub {
namespace {

// Best fit of the look-alikes in 1252, 932 and 949, and some double-byte characters; any other
// non-ASCII character becomes the default character '?', as the system does without best fit.
const std::map<unsigned, std::map<std::string, std::string>> BEST_FIT = {
    {1252,
     {{"\u02BA", "\""}, {"\u030E", "\""}, {"\uFF02", "\""}, {"\u2216", "\\"}, {"\uFF3C", "\\"},
      {"\u2000", " "}, {"\u2003", " "}, {"\u2006", " "}, {"\u3000", " "}}},
    // Both hold a fullwidth quote of their own, so U+FF02 is no quote there.
    {932, {{"\u00A5", "\\"}, {"\uFF02", "\xFA\x57"}, {"\u8868", "\x95\x5C"}}},  // U+8868 ends in the byte of '\'
    {949, {{"\u20A9", "\\"}, {"\uFF02", "\xA3\xA2"}}},
};

std::size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

std::string convert(const std::string& utf8, unsigned code_page) {
    const auto& table = BEST_FIT.at(code_page);
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = utf8_length(static_cast<unsigned char>(utf8[i]));
        const std::string ch = utf8.substr(i, n);
        i += n;
        if (n == 1) {
            out += ch;
        } else if (auto found = table.find(ch); found != table.end()) {
            out += found->second;
        } else {
            out += '?';
        }
    }
    return out;
}

LeadBytes lead_bytes_of(unsigned code_page) {
    LeadBytes lead;
    const auto set = [&](unsigned from, unsigned to) {
        for (unsigned b = from; b <= to; ++b) lead.set(b);
    };
    if (code_page == 932) set(0x81, 0x9F), set(0xE0, 0xFC);
    if (code_page == 949) set(0x81, 0xFE);
    return lead;
}

std::optional<CommandLineMismatch> check(const std::string& path, const std::string& arg, unsigned code_page) {
    const auto line = build_command_line(path, arg);
    EXPECT_TRUE(line.has_value());
    const std::string ansi_line = convert(*line, code_page);
    const std::string ansi_path = convert(path, code_page);
    const std::string ansi_arg = convert(arg, code_page);
    return compare_command_lines({*line, path, arg}, {ansi_line, ansi_path, ansi_arg}, lead_bytes_of(code_page));
}

using Kind = CommandLineMismatch::Kind;
const std::string PROGRAM = "C:\\tools\\tool.exe";

struct Row {
    unsigned code_page;
    std::string path;
    std::string arg;
    std::optional<CommandLineMismatch> expected;
};

TEST(CommandLineCheck, LookAlikesThatChangeTheSplitAreFoundInEveryCodePage) {
    const auto count = [](std::size_t n) { return CommandLineMismatch{Kind::ArgumentCount, n, true}; };
    const CommandLineMismatch other_arg{Kind::Argument, 2, true};
    const std::vector<Row> rows = {
        // Quotes from U+FF02, U+02BA, U+030E.
        {1252, PROGRAM, "a\uFF02 --flag \uFF02b", count(4)},
        {1252, PROGRAM, "a\u02BAb", other_arg},
        {1252, PROGRAM, "a\u030E --x", count(3)},
        // Backslashes that come to stand before a quote and escape it, or stop escaping one.
        {1252, PROGRAM, "a b\uFF3C\" --evil", count(3)},
        {1252, PROGRAM, "a\u2216\"b", other_arg},
        {932, PROGRAM, "a b\u00A5\" --evil", count(3)},
        {949, PROGRAM, "a b\u20A9\" --evil", count(3)},
        // Blanks from U+2000..U+2006 and U+3000, in an argument left unquoted.
        {1252, PROGRAM, "x\u2003--evil", count(3)},
        {1252, PROGRAM, "x\u2000--evil", count(3)},
        {1252, PROGRAM, "x\u2006--evil", count(3)},
        {1252, PROGRAM, "x\u3000--evil", count(3)},
        // In the program's path: no conversion may add an argument there either.
        {1252, "C:\\h\\x\uFF02 --evil \uFF02y\\tool.exe", "arg", count(4)},
        {1252, "C:\\h\\x\uFF02y\\tool.exe", "", CommandLineMismatch{Kind::ProgramName, 2, true}},
        // What converts without changing the split passes, even where a character is lost:
        // the program reads the same default character that the comparison converts to.
        {1252, PROGRAM, "plain \"quoted\" \\\\server\\share\\", std::nullopt},
        {1252, PROGRAM, "\u65E5\u672C", std::nullopt},
        {1252, "C:\\h\\a\uFF3Cb.exe", "x", std::nullopt},
        {1252, "C:\\h\\x\u3000y\\tool.exe", "", std::nullopt},  // a blank inside the quoted path
        {949, PROGRAM, "a\u00A5\" b", std::nullopt},  // U+00A5 is no backslash in 949
        {932, PROGRAM, "a\uFF02 --flag \uFF02b", std::nullopt},
        {949, PROGRAM, "a\uFF02 --flag \uFF02b", std::nullopt},
        // A double-byte character whose second byte is that of '\' is one character to the
        // C runtime: it does not escape the quote after it.
        {932, PROGRAM, "\u8868\"", std::nullopt},
        {932, PROGRAM, "\u8868\" \u8868", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(check(row.path, row.arg, row.code_page), row.expected)
            << "code page " << row.code_page << ", path " << row.path << ", arg " << row.arg;
    }
}

TEST(CommandLineCheck, TheWideLineIsCheckedToo) {
    // A line that does not split into (path, arg) as it stands, whatever the code page does.
    const std::string line = "\"C:\\p.exe\" a b";
    const auto found = compare_command_lines({line, "C:\\p.exe", "a b"}, {line, "C:\\p.exe", "a b"}, {});
    EXPECT_EQ(found, (CommandLineMismatch{Kind::ArgumentCount, 3, false}));
}

TEST(CommandLineCheck, SplitterRulesTheCheckRestsOn) {
    LeadBytes shift_jis = lead_bytes_of(932);
    struct Split {
        std::string line;
        LeadBytes lead;
        ProgramNameRule rule;
        std::vector<std::string> expected;
    };
    const std::vector<Split> rows = {
        // The Universal C runtime lets a quote toggle inside argv[0]; older runtimes end it there.
        {"\"C:\\a b\"c d", {}, ProgramNameRule::QuotesToggle, {"C:\\a bc", "d"}},
        {"\"C:\\a b\"c d", {}, ProgramNameRule::ToNextQuote, {"C:\\a b", "c", "d"}},
        {"C:\\a\" b\" c", {}, ProgramNameRule::QuotesToggle, {"C:\\a b", "c"}},
        // A lead byte takes the next byte with it, though it is 0x5C.
        {"p \x95\x5C\\\"", shift_jis, ProgramNameRule::ToNextQuote, {"p", "\x95\x5C\""}},
        {"p \x95\x5C\\\"", {}, ProgramNameRule::ToNextQuote, {"p", "\x95\\"}},
        {"\"\x95\x5C\" x", shift_jis, ProgramNameRule::QuotesToggle, {"\x95\x5C", "x"}},
    };
    for (const Split& row : rows) EXPECT_EQ(split_crt_rules(row.line, row.lead, row.rule), row.expected) << row.line;
}

TEST(CommandLineCheck, TheLaunchErrorSaysWhatTheProgramWouldRead) {
    const std::vector<std::pair<CommandLineMismatch, std::string>> rows = {
        {{Kind::ArgumentCount, 4, true},
         "The program would not read the arguments it was sent: its command line in the ANSI code page 1252 "
         "splits into 4 arguments, not 2 (os error 1113)"},
        {{Kind::ArgumentCount, 1, false},
         "The program would not read the arguments it was sent: its command line as sent splits into 1 argument, "
         "not 2 (os error 1113)"},
        {{Kind::ProgramName, 2, true},
         "The program would not read the arguments it was sent: its command line in the ANSI code page 1252 "
         "names another program path (os error 1113)"},
        {{Kind::Argument, 2, true},
         "The program would not read the arguments it was sent: its command line in the ANSI code page 1252 "
         "holds another argument (os error 1113)"},
    };
    for (const auto& [mismatch, text] : rows) EXPECT_EQ(command_line_mismatch_text(mismatch, 1252), text);
}

}  // namespace
}  // namespace orvane::hub
