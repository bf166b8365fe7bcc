// The ANSI code page's view of a command line, from the system's own conversion (the tests that
// launch a narrow program and check what it reads are in windows_child_process_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "service/hub/platform/windows/ansi_command_line.hpp"

namespace orvane::hub {
namespace {

// The system's conversion for GetCommandLineA, with the code page as a parameter: the best fit
// the unit tests' model of it assumes (command_line_check_test.cpp).
TEST(WindowsCommandLine, TheSystemConvertsLookAlikesWithBestFit) {
    const struct {
        UINT code_page;
        std::wstring text;
        std::string expected;
    } rows[] = {
        {1252, L"\uFF02\u02BA\u030E", "\"\"\""},
        {1252, L"\u2216\uFF3C", "\\\\"},
        {1252, L"\u2000\u2003\u2006\u3000", "    "},
        {1252, L"\u65E5", "?"},
        {932, L"\u00A5\uFF02", "\\\xFA\x57"},  // a fullwidth quote of its own
        {932, L"\u8868", "\x95\x5C"},
        {949, L"\u20A9\uFF02", "\\\xA3\xA2"},
    };
    for (const auto& row : rows) {
        auto converted = windows::to_code_page(row.text, row.code_page);
        ASSERT_TRUE(converted.has_value()) << row.code_page;
        EXPECT_EQ(*converted, row.expected) << "code page " << row.code_page;
    }
    EXPECT_TRUE(windows::lead_bytes(932).test(0x95));
    EXPECT_FALSE(windows::lead_bytes(932).test(0x5C));
    EXPECT_TRUE(windows::lead_bytes(1252).none());
}

}  // namespace
}  // namespace orvane::hub
