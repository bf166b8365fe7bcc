// The text of a Windows error: the system's message, then the code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "service/hub/os_error.hpp"

namespace orvane::hub {
namespace {

TEST(WindowsOsError, SystemMessageThenTheCode) {
    const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
    const std::string suffix = " (os error 2)";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const char before = text[text.size() - suffix.size() - 1];
    EXPECT_FALSE(before == ' ' || before == '\r' || before == '\n') << text;
    EXPECT_EQ(os_error_text(0x2000FFFF), "Unknown error (os error 536936447)");
}

}  // namespace
}  // namespace orvane::hub
