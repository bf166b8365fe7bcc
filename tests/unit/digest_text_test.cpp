/*
 * Checks how a digest is turned into hex text, compared with the permitted digest and named in the
 * refusal message. The tests share one 64-character lowercase constant, and the matching test
 * derives its near misses from it by cutting, extending or capitalising. The comparison is on
 * exact characters, so it relies on the renderer giving lowercase.
 */
#include "service/hub/admission/digest_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvane::hub {
namespace {

const std::string ALLOWED = "0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdefdeadbeef00ff10ab";

TEST(DigestText, RendersLowercaseHighNibbleFirst) {
    // 0x0f and 0xf0 would trade places if the nibbles were swapped, and 0x00 shows that leading
    // zeros are kept.
    const std::array<std::uint8_t, 6> bytes = {0x00, 0x0f, 0xf0, 0xab, 0x10, 0xff};
    EXPECT_EQ(hex_text(bytes), "000ff0ab10ff");
    EXPECT_EQ(hex_text({}), "");
}

TEST(DigestText, MatchesOnlyTheExactSixtyFourBytes) {
    std::string upper = ALLOWED;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string digest;
        std::string allowed;
        bool match;
    };
    // Equal strings are not enough: the 63- and 65-character pairs are identical on both sides and
    // still must not match.
    const Case table[] = {
        {ALLOWED, ALLOWED, true},
        {"", ALLOWED, false},
        {"", "", false},                                  // an empty digest never matches
        {ALLOWED.substr(0, 63), ALLOWED.substr(0, 63), false},
        {ALLOWED + "0", ALLOWED + "0", false},
        {ALLOWED.substr(0, 63) + "c", ALLOWED, false},
        {upper, ALLOWED, false},
        {ALLOWED, upper, false},                          // a capitalised constant never matches
        {ALLOWED, ALLOWED + '\0', false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.digest + " vs " + c.allowed);
        EXPECT_EQ(digest_matches(c.digest, c.allowed), c.match);
    }
}

TEST(DigestText, RefusalNamesBothDigests) {
    EXPECT_EQ(refusal_message("ab12", ALLOWED),
              "The SHA256 hash of the program requesting execution is: ab12. The helper program only allows "
              "execution of applications with the SHA256 hash: " +
                  ALLOWED + ".");
    EXPECT_EQ(refusal_message("", ALLOWED),
              "The SHA256 hash of the program requesting execution is: . The helper program only allows "
              "execution of applications with the SHA256 hash: " +
                  ALLOWED + ".");
}

}  // namespace
}  // namespace orvane::hub
