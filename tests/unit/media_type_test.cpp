/*
 * Runs a table of media type values through is_json_media_type(), one test per row, to pin which
 * spellings count as JSON and which malformed ones are refused.
 */
#include "service/hub/control/media_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::hub {
namespace {

// The value is a std::string, not a C string, so that a row can carry a NUL byte by giving its
// length.
struct media_case {
    std::string value;
    bool json;
};

// Holds no state; it only hands the current row to the test body through GetParam().
class MediaTypeTest : public testing::TestWithParam<media_case> {};

TEST_P(MediaTypeTest, decides_whether_the_value_names_json) {
    // The value is printed between quotes because some rows differ from a valid one only by a
    // space at the start or end.
    EXPECT_EQ(is_json_media_type(GetParam().value), GetParam().json) << '"' << GetParam().value << '"';
}

// Without this instantiation the test body has no rows to run on. Test names end in the row's
// index, so a row inserted in the middle renumbers those after it. For the '+' rule, "json+x"
// leaves "json" and is accepted, while "json+a+b" leaves "json+a" and "problem+json" leaves
// "problem", both refused. Spaces may follow a ';' but a tab may not, though a tab inside a quoted
// value is accepted.
INSTANTIATE_TEST_SUITE_P(
    content_types, MediaTypeTest,
    testing::Values(
        // Names JSON, in any case, with parameters of any kind.
        media_case{"application/json", true},
        media_case{"Application/JSON", true},
        media_case{"application/json; charset=utf-8", true},
        media_case{"application/json;charset=latin1", true},
        media_case{"application/json;   a=1;b=\"x y\\\"z\"", true},
        media_case{"application/json;", true},
        media_case{"application/json;   ", true},
        // The subtype ends at its last '+'.
        media_case{"application/json+x", true},
        media_case{"application/json+a+b", false},
        media_case{"application/problem+json", false},
        // Other types, and the wildcards.
        media_case{"text/plain", false},
        media_case{"*/*", false},
        media_case{"application/*", false},
        media_case{"application/jsonx", false},
        media_case{"text/json", false},
        // Malformed: nothing or a lone part, whitespace where only ';' or '=' may be, broken
        // parameters.
        media_case{"", false},
        media_case{"application", false},
        media_case{"application/", false},
        media_case{"/json", false},
        media_case{" application/json", false},
        media_case{"application/json ", false},
        media_case{"application/json ;charset=utf-8", false},
        media_case{"application/json\t;charset=utf-8", false},
        media_case{"application/json;\tcharset=utf-8", false},
        media_case{"application/json; charset", false},
        media_case{"application/json; charset=", false},
        media_case{"application/json; =utf-8", false},
        media_case{"application/json; charset=utf 8", false},
        media_case{"application/json; charset=\"utf-8", false},
        media_case{"application/json; charset=\"utf-8\" ", false},
        media_case{"application/json;; charset=utf-8", false},
        media_case{"application/json, text/plain", false},
        media_case{"application/js(on", false},
        // Only printable ASCII and tab are allowed anywhere, parameters included.
        media_case{"application/json; charset=\"\xc3\xa9\"", false},
        media_case{std::string("application/json; a=\"\0\"", 22), false},
        media_case{"application/json; a=\"\x7f\"", false},
        media_case{"application/json; a=\"x\ty\"", true}));

}  // namespace
}  // namespace orvane::hub
