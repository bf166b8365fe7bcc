/*
 * Feeds request bodies to decode_start_params() and checks either the decoded path and arg or the
 * exact fault text with its line and column. Two parameterised tests draw on tables of accepted
 * and refused bodies, the refused ones grouped by kind of fault. After them come bodies nested
 * 100,000 levels and more, and JSON files from the test data folder, which are tried as the value
 * of an unknown member and, where they are invalid or undecided, as the whole body too. Lines
 * count from 1, and columns count the bytes since the last newline.
 */
#include "service/hub/admission/json/start_params_decoder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::hub {
namespace {

using namespace std::string_literals;

// ---- Bodies that decode ----------------------------------------------------------------

struct accepted_case {
    // The raw bytes of the body; they may include NUL or non-ASCII bytes, which is why the members
    // are std::string.
    std::string body;
    std::string path;
    std::string arg;
};

// GoogleTest finds this by the type's namespace and uses it to show a parameter. It prints the
// body with quotes and escapes, so control characters and broken UTF-8 stay readable in the test
// output.
void PrintTo(const accepted_case& c, std::ostream* os) { *os << testing::PrintToString(c.body); }

class StartParamsDecoderAcceptsTest : public testing::TestWithParam<accepted_case> {};

TEST_P(StartParamsDecoderAcceptsTest, decode_into_path_and_arg) {
    const accepted_case& c = GetParam();
    const expected<StartParams, std::string> params = decode_start_params(c.body);
    // Has to be an ASSERT: the lines below read the decoded value, which is not there after a
    // fault.
    ASSERT_TRUE(params) << c.body << "\n-> " << params.error();
    EXPECT_EQ(params->path, c.path);
    EXPECT_EQ(params->arg, c.arg);
}

INSTANTIATE_TEST_SUITE_P(
    forms, StartParamsDecoderAcceptsTest,
    testing::Values(
        accepted_case{R"({"path":"C:\\tools\\app.exe","arg":""})", R"(C:\tools\app.exe)", ""},
        accepted_case{R"({"arg":"x","path":"p"})", "p", "x"},
        accepted_case{R"(["p","a"])", "p", "a"},
        accepted_case{" \t\r\n{ \"path\" : \"p\" ,\n\"arg\"\t:\"a\" }\r\n ", "p", "a"},
        accepted_case{" [ \"p\" , \"a\" ] \n", "p", "a"},
        // Names are compared after unescaping.
        accepted_case{R"({"p\u0061th":"p","\u0061rg":"a"})", "p", "a"},
        // Every escape, a surrogate pair, NUL, and raw UTF-8.
        accepted_case{R"({"path":"\"\\\/\b\f\n\r\t","arg":"\u00e9\uD83D\uDE00\u0000x"})",
                      "\"\\/\b\f\n\r\t", "\xc3\xa9\xf0\x9f\x98\x80\0x"s},
        accepted_case{"{\"path\":\"\xc3\xa9\xe2\x82\xac\",\"arg\":\"\xf0\x9f\x98\x80\x7f\"}",
                      "\xc3\xa9\xe2\x82\xac", "\xf0\x9f\x98\x80\x7f"},
        // Unknown members of every type are skipped, their numbers never converted.
        accepted_case{R"({"path":"p","arg":"a","extra":[1,{"k":null}]})", "p", "a"},
        accepted_case{R"({"x":[true,false,null,-0.5e+3,0,1E-2,"s\n",{},[],{"a":{"b":[]}}],"path":"p","arg":""})",
                      "p", ""},
        accepted_case{R"({"x":1e400,"y":-123456789012345678901234567890,"path":"p","arg":""})", "p", ""},
        accepted_case{R"({"x":1,"x":2,"path":"p","arg":""})", "p", ""}));

// ---- Bodies that are refused, with the exact fault text --------------------------------

struct refused_case {
    // The whole message, position included, so a change of wording or of the point of detection
    // fails the test.
    std::string body;
    std::string fault;
};

// Same purpose as the one for accepted_case: each parameter type needs its own overload.
void PrintTo(const refused_case& c, std::ostream* os) { *os << testing::PrintToString(c.body); }

class StartParamsDecoderRefusesTest : public testing::TestWithParam<refused_case> {};

// The comparison is on the complete text, so a body with several faults also pins down which of
// them is reported.
TEST_P(StartParamsDecoderRefusesTest, report_the_fault_and_its_position) {
    const refused_case& c = GetParam();
    const expected<StartParams, std::string> params = decode_start_params(c.body);
    // Must stop here when the body was accepted, as there is no error to read in that case.
    ASSERT_FALSE(params) << c.body;
    EXPECT_EQ(params.error(), c.fault) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    record_faults, StartParamsDecoderRefusesTest,
    testing::Values(
        refused_case{"", "EOF while parsing a value at line 1 column 0"},
        refused_case{" \n ", "EOF while parsing a value at line 2 column 1"},
        refused_case{"{}", "missing field `path` at line 1 column 2"},
        refused_case{R"({"arg":""})", "missing field `path` at line 1 column 10"},
        refused_case{R"({"path":""})", "missing field `arg` at line 1 column 11"},
        refused_case{R"({"Path":"p","arg":""})", "missing field `path` at line 1 column 21"},
        refused_case{"{\"path\":\"p\"\n}", "missing field `arg` at line 2 column 1"},
        // Raised at the second name, whatever follows it.
        refused_case{R"({"path":"a","path":"b"})", "duplicate field `path` at line 1 column 18"},
        refused_case{R"({"path":"a","path":)", "duplicate field `path` at line 1 column 18"},
        refused_case{R"({"path":"a","path" :1})", "duplicate field `path` at line 1 column 19"},
        refused_case{R"({"arg":"a","arg"x)", "duplicate field `arg` at line 1 column 16"},
        refused_case{R"(["a"])", "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
        refused_case{"[]", "invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
        refused_case{"[\n]", "invalid length 0, expected struct StartParams with 2 elements at line 2 column 1"}));

// A scalar of the wrong type is reported at its last byte, a container just before its bracket:
// the 1 in {"path":1} gives column 9, the [ in the same place column 8. Columns count bytes, so
// the two-byte é takes the long string to 46. Integers run from -9223372036854775808 to
// 18446744073709551615; one step beyond either end turns them into floating point, as does -0. A
// value too small, like 1e-400, becomes 0.0, while one too large, like 1e400, is a fault of its
// own.
INSTANTIATE_TEST_SUITE_P(
    type_faults, StartParamsDecoderRefusesTest,
    testing::Values(
        refused_case{R"("abc")", R"(invalid type: string "abc", expected struct StartParams at line 1 column 5)"},
        refused_case{R"("a\tb\r\n\u0001\u001f\"\\\u0000\u007f\u0085é")",
                     R"(invalid type: string "a\tb\r\n\u{1}\u{1f}\"\\\0\u{7f}\u{85}é", expected struct StartParams at line 1 column 46)"},
        refused_case{"true", "invalid type: boolean `true`, expected struct StartParams at line 1 column 4"},
        refused_case{" false ", "invalid type: boolean `false`, expected struct StartParams at line 1 column 6"},
        refused_case{"null", "invalid type: null, expected struct StartParams at line 1 column 4"},
        refused_case{"12", "invalid type: integer `12`, expected struct StartParams at line 1 column 2"},
        // The type fault comes before the trailing text is looked at.
        refused_case{"1x", "invalid type: integer `1`, expected struct StartParams at line 1 column 1"},
        refused_case{R"({"path":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
        refused_case{"{\n\"path\":\n 1}", "invalid type: integer `1`, expected a string at line 3 column 2"},
        refused_case{R"({"path":-5,"arg":""})", "invalid type: integer `-5`, expected a string at line 1 column 10"},
        refused_case{R"({"path":18446744073709551615})",
                     "invalid type: integer `18446744073709551615`, expected a string at line 1 column 28"},
        refused_case{R"({"path":18446744073709551616})",
                     "invalid type: floating point `18446744073709551616.0`, expected a string at line 1 column 28"},
        refused_case{R"({"path":-9223372036854775808})",
                     "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 28"},
        refused_case{R"({"path":-9223372036854775809})",
                     "invalid type: floating point `-9223372036854775808.0`, expected a string at line 1 column 28"},
        refused_case{R"({"path":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        refused_case{R"({"path":-0})", "invalid type: floating point `-0.0`, expected a string at line 1 column 10"},
        refused_case{R"({"path":2E1})", "invalid type: floating point `20.0`, expected a string at line 1 column 11"},
        refused_case{R"({"path":1e-400})", "invalid type: floating point `0.0`, expected a string at line 1 column 14"},
        refused_case{R"({"path":1e300})", "invalid type: floating point `1e+300`, expected a string at line 1 column 13"},
        refused_case{R"({"path":1e400})", "number out of range at line 1 column 13"},
        refused_case{R"({"path":-1e400})", "number out of range at line 1 column 14"},
        refused_case{R"({"path":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        refused_case{R"({"path":null})", "invalid type: null, expected a string at line 1 column 12"},
        // A container is named by its opening bracket, before it is read.
        refused_case{R"({"path":[]})", "invalid type: sequence, expected a string at line 1 column 8"},
        refused_case{R"({"path":{"a":)", "invalid type: map, expected a string at line 1 column 8"},
        refused_case{R"(["p",{}])", "invalid type: map, expected a string at line 1 column 5"},
        refused_case{R"([1,"a"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
        refused_case{"[[[[", "invalid type: sequence, expected a string at line 1 column 1"}));

// A comma right before a closing bracket is faulted at the bracket, so ["a",] gives column 6.
// After the second array element anything but the closing bracket is "trailing characters", so a
// third element is not counted as a wrong length. Input that ends is reported at its last byte,
// and the wording depends on where: after a comma it is "a value" in the outer object and in
// arrays, but "an object" in a skipped object. Both forms are listed so that the skipping code and
// the record code each keep their own wording.
INSTANTIATE_TEST_SUITE_P(
    structure_faults, StartParamsDecoderRefusesTest,
    testing::Values(
        refused_case{"x", "expected value at line 1 column 1"},
        refused_case{"]", "expected value at line 1 column 1"},
        refused_case{R"({"path":"p","arg":""} x)", "trailing characters at line 1 column 23"},
        refused_case{"{\"path\":\"p\",\"arg\":\"\"}\n\nx", "trailing characters at line 3 column 1"},
        refused_case{R"(["a","b"]])", "trailing characters at line 1 column 10"},
        refused_case{R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        refused_case{R"(["a","b",)", "trailing characters at line 1 column 9"},
        refused_case{R"(["a","b" 1)", "trailing characters at line 1 column 10"},
        refused_case{R"(["a","b",])", "trailing comma at line 1 column 10"},
        refused_case{R"(["a",])", "trailing comma at line 1 column 6"},
        refused_case{R"({"path":"p",})", "trailing comma at line 1 column 13"},
        refused_case{R"({"x":[1,]})", "trailing comma at line 1 column 9"},
        refused_case{R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
        refused_case{"[", "EOF while parsing a list at line 1 column 1"},
        refused_case{R"(["a","b")", "EOF while parsing a list at line 1 column 8"},
        refused_case{R"(["a")", "EOF while parsing a list at line 1 column 4"},
        refused_case{R"(["a",)", "EOF while parsing a value at line 1 column 5"},
        refused_case{R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        refused_case{"{", "EOF while parsing an object at line 1 column 1"},
        refused_case{R"({"path")", "EOF while parsing an object at line 1 column 7"},
        refused_case{R"({"path":)", "EOF while parsing a value at line 1 column 8"},
        refused_case{R"({"path":"p")", "EOF while parsing an object at line 1 column 11"},
        refused_case{R"({"path":"p",)", "EOF while parsing a value at line 1 column 12"},
        refused_case{R"({"path":"p" "arg":""})", "expected `,` or `}` at line 1 column 13"},
        refused_case{R"({"path" 1)", "expected `:` at line 1 column 9"},
        refused_case{"{1:2}", "key must be a string at line 1 column 2"},
        refused_case{R"({"path":"p",1:2})", "key must be a string at line 1 column 13"},
        // Skipped values are checked in full.
        refused_case{R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        refused_case{R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
        refused_case{R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        refused_case{R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
        refused_case{R"({"x":{"a":1,2:1}})", "key must be a string at line 1 column 13"},
        refused_case{R"({"x":[})", "expected value at line 1 column 7"},
        refused_case{R"({"x":{"a":}})", "expected value at line 1 column 11"},
        refused_case{R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
        refused_case{R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
        refused_case{R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
        refused_case{R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
        refused_case{R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
        refused_case{R"({"x":{"a":1,)", "EOF while parsing an object at line 1 column 12"},
        refused_case{R"({"x":{})", "EOF while parsing an object at line 1 column 7"}));

// The position is that of the first byte that does not fit: in {"x":tru} the closing brace at
// column 9 stands where the "e" should be, and in {"x":01} the 1 at column 7 may not follow a
// leading zero. If the input ends at that point instead, the fault is an EOF at the last byte. A
// sign or digit starts a number, but "+" and "." do not, so those give "expected value". These
// rules hold for skipped members as for path.
INSTANTIATE_TEST_SUITE_P(
    scalar_faults, StartParamsDecoderRefusesTest,
    testing::Values(
        refused_case{R"({"x":tru})", "expected ident at line 1 column 9"},
        refused_case{R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
        refused_case{"nulL", "expected ident at line 1 column 4"},
        refused_case{"fals", "EOF while parsing a value at line 1 column 4"},
        refused_case{R"({"x":01})", "invalid number at line 1 column 7"},
        refused_case{R"({"x":-})", "invalid number at line 1 column 7"},
        refused_case{R"({"x":-)", "EOF while parsing a value at line 1 column 6"},
        refused_case{R"({"x":1.})", "invalid number at line 1 column 8"},
        refused_case{R"({"x":1.)", "EOF while parsing a value at line 1 column 7"},
        refused_case{R"({"x":1e})", "invalid number at line 1 column 8"},
        refused_case{R"({"x":1E+-1})", "invalid number at line 1 column 9"},
        refused_case{R"({"x":1e+)", "EOF while parsing a value at line 1 column 8"},
        refused_case{R"({"x":.5})", "expected value at line 1 column 6"},
        refused_case{R"({"x":+1})", "expected value at line 1 column 6"},
        refused_case{"-x", "invalid number at line 1 column 2"},
        refused_case{R"({"path":00})", "invalid number at line 1 column 10"}));

INSTANTIATE_TEST_SUITE_P(
    string_faults, StartParamsDecoderRefusesTest,
    testing::Values(
        refused_case{R"({"pa)", "EOF while parsing a string at line 1 column 4"},
        refused_case{R"({"path":"p\)", "EOF while parsing a string at line 1 column 11"},
        refused_case{R"({"path":"\x"})", "invalid escape at line 1 column 11"},
        refused_case{R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        refused_case{"{\"path\":\"a\x01\"}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        refused_case{"{\"path\":\"a\n\"}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        refused_case{"{\"x\":\"\t\"}",
                     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        // \u escapes: bad digits, the body ending inside one, and surrogates.
        refused_case{R"({"path":"\u12"})", "invalid escape at line 1 column 14"},
        refused_case{R"({"path":"\u12)", "unexpected end of hex escape at line 1 column 13"},
        refused_case{R"({"path":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 15"},
        refused_case{R"({"path":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
        refused_case{R"({"path":"\ud800\ud800"})", "lone leading surrogate in hex escape at line 1 column 21"},
        refused_case{R"({"path":"\ud800\n"})", "lone leading surrogate in hex escape at line 1 column 15"},
        refused_case{R"({"x":"\uDBFFx"})", "lone leading surrogate in hex escape at line 1 column 12"},
        refused_case{R"({"path":"\udc00"})", "invalid unicode code point at line 1 column 15"},
        refused_case{R"({"path":"\ud800)", "unexpected end of hex escape at line 1 column 15"},
        refused_case{R"({"path":"\ud800\)", "unexpected end of hex escape at line 1 column 16"},
        refused_case{R"({"path":"\ud800\u00)", "unexpected end of hex escape at line 1 column 19"},
        refused_case{R"({"path":"\ud800\uzzzz"})", "invalid escape at line 1 column 18"},
        // Bad UTF-8 is reported at the closing quote, in used and skipped strings alike.
        refused_case{"{\"path\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
        refused_case{"{\"x\":\"ab\xc3\"}", "invalid unicode code point at line 1 column 10"},
        refused_case{"{\"path\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 13"},
        refused_case{"{\"path\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 12"},
        refused_case{"{\"path\":\"\xf4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 14"},
        refused_case{"{\"p\xff\":1}", "invalid unicode code point at line 1 column 5"},
        refused_case{"{\"path\":\"\xc3\\u00e9\"}", "invalid unicode code point at line 1 column 17"},
        refused_case{"{\"path\":\"\xff", "EOF while parsing a string at line 1 column 10"},
        refused_case{"{\"path\":\"\xff\\x\"}", "invalid escape at line 1 column 12"}));

// ---- Depth ------------------------------------------------------------------------------

constexpr std::size_t deep = 100'000;

// With one call per level, nesting as deep as this could use up the stack and end the process
// instead of failing the test.
TEST(StartParamsDecoderDepth, deep_nesting_in_a_skipped_member_is_read_without_recursion) {
    // The brackets are the value of an unknown member, and path and arg come after it, so the
    // decoder must find its way back out of all the levels before it can complete the record.
    const std::string body = "{\"x\":" + std::string(deep, '[') + std::string(deep, ']') + ",\"path\":\"p\",\"arg\":\"a\"}";
    const expected<StartParams, std::string> params = decode_start_params(body);
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(params->path, "p");
}

// The same depth without an end. Nothing in the body is wrong until it stops, so the fault must be
// the end of input and not some limit on depth.
TEST(StartParamsDecoderDepth, unclosed_deep_nesting_is_refused_at_the_end) {
    std::string body = "{\"x\":";
    // Each round adds six bytes and two levels, an object and an array inside it, so both kinds of
    // container have to be remembered in turn.
    for (std::size_t i = 0; i < deep; ++i) body += "{\"a\":[";
    const expected<StartParams, std::string> params = decode_start_params(body);
    ASSERT_FALSE(params);
    // The innermost open container is an array, hence "a list". The body has no newline, so the
    // column is its full length: 5 bytes plus 100,000 times 6, or 600005.
    EXPECT_EQ(params.error(), "EOF while parsing a list at line 1 column " + std::to_string(body.size()));
}

// ---- The public JSON conformance files --------------------------------------------------

std::string read_file(const std::filesystem::path& file) {
    // Binary mode keeps line endings and stray bytes as they are on disk, which matters when the
    // file is a test of exactly those bytes.
    std::ifstream in(file, std::ios::binary);
    // The stream buffer iterators do not skip white space, and a file that cannot be opened gives
    // an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text goes in as it is, without escaping, so it stands where a JSON value belongs. The path
// and arg behind it make the record complete, which leaves the inserted text as the only possible
// cause of a refusal.
std::string as_skipped_member(const std::string& json) { return "{\"x\":" + json + ",\"path\":\"p\",\"arg\":\"\"}"; }

// Gives the conformance tests their shared file lookup.
class StartParamsDecoderConformanceTest : public testing::Test {
protected:
    // Files whose names start with `prefix`, never none: an empty folder would pass silently.
    static std::vector<std::filesystem::path> files(const std::string& prefix) {
        std::vector<std::filesystem::path> found;
        // The order of the entries is unspecified, so a test must not depend on it. A folder that
        // does not exist makes the iterator throw, which fails the test.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVANE_TESTDATA_DIR) / "json")) {
            // Looking for the prefix at position 0 only makes this a "starts with" test.
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
        }
        EXPECT_FALSE(found.empty()) << "no " << prefix << "* files under " << ORVANE_TESTDATA_DIR;
        return found;
    }
};

// These files are tried only inside a record, because valid JSON such as a number or an empty
// array would be refused as a whole body for not being a StartParams.
TEST_F(StartParamsDecoderConformanceTest, valid_json_is_accepted_as_a_skipped_member) {
    for (const auto& file : files("y_")) {
        const expected<StartParams, std::string> params = decode_start_params(as_skipped_member(read_file(file)));
        // error() is read only when there is one; the file name in the message tells which file
        // failed, as the loop carries on after a failure.
        EXPECT_TRUE(params) << file.filename() << ": " << (params ? "" : params.error());
    }
}

// The whole body and the skipped member take different paths through the decoder, so each file is
// tried in both places.
TEST_F(StartParamsDecoderConformanceTest, invalid_json_is_refused_as_the_body_and_as_a_skipped_member) {
    for (const auto& file : files("n_")) {
        // Read once and kept, so both checks below see the same bytes.
        const std::string json = read_file(file);
        EXPECT_FALSE(decode_start_params(json)) << file.filename();
        // Checks that skipping a value still validates it: if the decoder only looked for the end
        // of an unknown member, broken JSON could pass here.
        EXPECT_FALSE(decode_start_params(as_skipped_member(json))) << file.filename() << " as a member";
    }
}

// JSON parsers may differ on these files, so the results are dropped on purpose. What is checked
// is that both calls return, without a crash or an exception.
TEST_F(StartParamsDecoderConformanceTest, undecided_json_is_read_without_failing) {
    for (const auto& file : files("i_")) {
        const std::string json = read_file(file);
        (void)decode_start_params(json);
        (void)decode_start_params(as_skipped_member(json));
    }
}

}  // namespace
}  // namespace orvane::hub
