/*
 * Pins the text os_error_text() builds from an errno number or a std::error_code.
 */
#include "service/hub/os_error.hpp"

#include <errno.h>
#include <gtest/gtest.h>

namespace orvane::hub {
namespace {

TEST(OsErrorText, SystemMessageThenTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::error_code(EACCES, std::generic_category())), "Permission denied (os error 13)");
    // The system's fallback message already holds the number, so it appears twice.
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace orvane::hub
