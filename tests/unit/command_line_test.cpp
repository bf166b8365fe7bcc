/*
 * Checks the functions that turn a program path and one argument into a Windows command line, and
 * the two splitters used to judge them. Built lines are compared with exact expected text where
 * the quoting policy is the same, and are also split again under both CRT and CommandLineToArgvW
 * rules to see that path and argument come back unchanged. The splitters are in turn compared with
 * results read from JSON files.
 */
#include "service/hub/supervision/command_line.hpp"
#include "../support/command_line_split.hpp"

#include <gtest/gtest.h>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS  // property_tree still includes the old bind header
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace {

using orvane::hub::build_command_line;
using orvane::hub::quote_argument;
using orvane::test::split_argv_w_rules;
using orvane::test::split_crt_rules;
using boost::property_tree::ptree;

const std::string cmdline_dir = std::string(ORVANE_TESTDATA_DIR) + "/cmdline/";

ptree load(const std::string& name) {
    ptree tree;
    // read_json throws on an unreadable or malformed file, so a missing data file fails the test
    // instead of passing with no cases.
    boost::property_tree::read_json(cmdline_dir + name, tree);
    return tree;
}

std::vector<std::string> strings(const ptree& array) {
    std::vector<std::string> out;
    for (const auto& item : array) out.push_back(item.second.get_value<std::string>());
    return out;
}

// Works on its own copy of the vector; the check is needed because erasing begin() of an empty
// vector is undefined.
std::vector<std::string> without_program(std::vector<std::string> argv) {
    if (!argv.empty()) argv.erase(argv.begin());
    return argv;
}

// The child must see exactly (path, arg) whichever rules its runtime splits by.
void expect_round_trip(const std::string& arg) {
    const std::string path = "C:\\Program Files\\Orvane\\demo program.exe";
    auto line = build_command_line(path, arg);
    // A fatal assertion leaves only this helper: it prevents the dereference of an empty result
    // below, while the caller's loop goes on to its next argument.
    ASSERT_TRUE(line.has_value());
    const std::vector<std::string> expected{path, arg};
    EXPECT_EQ(split_crt_rules(*line), expected) << "line: " << *line;
    EXPECT_EQ(split_argv_w_rules(*line), expected) << "line: " << *line;
}

TEST(CommandLine, BuildsPathInQuotesThenTheQuotedArgument) {
    struct Case {
        std::string arg;
        std::string line;
    };
    const std::vector<Case> cases{
        {"two words", R"("C:\p.exe" "two words")"},
        {"", R"("C:\p.exe" "")"},
        {"a\"b", R"("C:\p.exe" a\"b)"},
        {"x y\\", R"("C:\p.exe" "x y\\")"},
        {"tab\there", "\"C:\\p.exe\" \"tab\there\""},
        {"C:\\dir\\", R"("C:\p.exe" C:\dir\)"},
        {"a\\\\\"b", R"("C:\p.exe" a\\\\\"b)"},
        {"plain", R"("C:\p.exe" plain)"},
    };
    for (const auto& c : cases) {
        auto line = build_command_line("C:\\p.exe", c.arg);
        ASSERT_TRUE(line.has_value()) << c.arg;
        EXPECT_EQ(*line, c.line) << c.arg;
    }
}

TEST(CommandLine, RefusesNulInArgumentOrPathAndAQuoteInThePath) {
    using namespace std::string_literals;
    using orvane::hub::CommandLineFault;
    struct Case {
        std::string path;
        std::string arg;
        CommandLineFault fault;
    };
    // The s suffix keeps the bytes past a NUL: "a\0b"s holds three, while the plain literal would
    // convert to just "a" and no longer test the refusal.
    const std::vector<Case> cases{
        {"C:\\p.exe", "a\0b"s, CommandLineFault::NulByte},
        {"C:\\p.exe", "\0"s, CommandLineFault::NulByte},
        {"C:\\p\0.exe"s, "a", CommandLineFault::NulByte},
        // Between the quotes the path is taken up to the next quote: this one would give the
        // program five arguments, three of them the caller's.
        {R"(C:\Program Files\Tool\x" --injected v "\..\prog.exe)", "hello", CommandLineFault::QuoteInPath},
        {"\"", "x", CommandLineFault::QuoteInPath},
        {"C:\\p.exe\"", "x", CommandLineFault::QuoteInPath},
    };
    for (const auto& c : cases) {
        auto line = build_command_line(c.path, c.arg);
        // The streamed text is evaluated only when the assertion fails, that is, when line holds a
        // value, so *line is not read from a refused result.
        ASSERT_FALSE(line.has_value()) << c.path << " -> " << *line << " " << split_crt_rules(*line).size();
        EXPECT_EQ(line.error(), c.fault) << c.path;
    }
}

// Every path that can name a file keeps the path-in-quotes form, and splits back to two.
TEST(CommandLine, PathsThatCanNameAFileSplitBackToTwoArguments) {
    for (const std::string path : {R"(C:\Program Files\Tool\prog.exe)", R"(C:\It's {a} [b] & (c)\%PATH%;^!,=.exe)",
                                   R"(C:\a b\..\prog.exe)", R"(\\?\C:\Tool\prog.exe)", "prog", R"(C:\trailing\)"}) {
        auto line = build_command_line(path, "hello");
        ASSERT_TRUE(line.has_value()) << path;
        EXPECT_EQ(*line, "\"" + path + "\" hello");
        const std::vector<std::string> expected{path, "hello"};
        EXPECT_EQ(split_crt_rules(*line), expected) << *line;
        EXPECT_EQ(split_argv_w_rules(*line), expected) << *line;
    }
}

// Same quoting policy as ours (quote only when empty or blank-holding): compare exactly.
TEST(CommandLine, QuotesLikeOtherQuotersWithTheSamePolicy) {
    const ptree go = load("go_syscall_escapearg.json");
    for (const auto& c : go.get_child("cases")) {
        const auto arg = c.second.get<std::string>("arg");
        EXPECT_EQ(quote_argument(arg), c.second.get<std::string>("expected")) << arg;
        expect_round_trip(arg);
    }
    const ptree py = load("cpython_list2cmdline.json");
    for (const auto& c : py.get_child("cases")) {
        std::string joined;
        for (const auto& arg : strings(c.second.get_child("argv"))) {
            // An empty first argument still gets its separator, since it is quoted as "" and
            // leaves joined two characters long.
            if (!joined.empty()) joined += ' ';
            joined += quote_argument(arg);
            expect_round_trip(arg);
        }
        EXPECT_EQ(joined, c.second.get<std::string>("expected_command_line"));
    }
}

// Another quoter's set (different policy): only the round trip is comparable.
TEST(CommandLine, RoundTripsTrickyArguments) {
    const ptree uv = load("libuv_argument_escaping.json");
    for (const auto& s : uv.get_child("round_trip")) expect_round_trip(s.second.get_value<std::string>());
    for (const std::string arg : {"\"", "\"\"", "\\\"\"\\", " \" ", "a\"\"b c", "\\\\", "\\ \\", "\"x\"",
                                  "end\\\\", "\xd0\x98\xd0\xb3\xd0\xbe\xd1\x80\xd1\x8c \\\""}) {
        expect_round_trip(arg);
    }
}

// The splitters themselves are checked against recorded behaviour of real runtimes, since
// the round trips above are only as good as they are.
TEST(CommandLineSplitting, CrtRulesMatchRecordedBehaviour) {
    const ptree docs = load("msdocs_crt_examples.json");
    for (const auto& table : docs.get_child("tables")) {
        for (const auto& row : table.second.get_child("rows")) {
            const auto args = row.second.get<std::string>("arguments");
            // The recorded rows hold arguments only. A program name is put in front because the
            // first word is split by its own rules, then dropped before comparing.
            EXPECT_EQ(without_program(split_crt_rules("prog " + args)),
                      strings(row.second.get_child("expected_argv_1_to_3")))
                << args;
        }
    }
    const ptree dotnet = load("dotnet_runtime_argument_parsing.json");
    for (const auto& c : dotnet.get_child("cases")) {
        const auto args = c.second.get<std::string>("arguments");
        EXPECT_EQ(without_program(split_crt_rules("prog " + args)), strings(c.second.get_child("expected_argv")))
            << args;
    }
}

TEST(CommandLineSplitting, ArgvWRulesMatchRecordedBehaviour) {
    const ptree wine = load("wine_commandlinetoargvw.json");
    for (const auto& c : wine.get_child("cases")) {
        const auto line = c.second.get<std::string>("command_line");
        // These recordings include the program name, so the whole vector is compared, element zero
        // included.
        EXPECT_EQ(split_argv_w_rules(line), strings(c.second.get_child("argv"))) << line;
    }
}

}  // namespace
