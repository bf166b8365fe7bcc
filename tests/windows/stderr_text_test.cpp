// The error line's way to standard error under the real system calls (Wine): bytes exactly as
// given to a pipe or file, UTF-16 to a console.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "service/windows/stderr_text.hpp"

namespace orvane::service::windows {
namespace {

const std::string LINE = "Error: Zugriff verweigert \xC3\xA9\xE2\x9C\x93 (os error 5)\n";

TEST(WindowsStderrText, APipeGetsTheBytesWithLfOnly) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    EXPECT_TRUE(write_text(write_end, LINE));
    ::CloseHandle(write_end);
    std::string got;
    char buffer[256];
    DWORD n = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    ::CloseHandle(read_end);
    EXPECT_EQ(got, LINE);
}

TEST(WindowsStderrText, AMissingHandleIsAFailureNotACrash) {
    EXPECT_FALSE(write_text(nullptr, LINE));
    EXPECT_FALSE(write_text(INVALID_HANDLE_VALUE, LINE));
}

// Written to a console, the text reads back as the same characters; UTF-8 bytes handed to a
// console would be decoded in its code page instead. Wine gives the program a console only
// when its standard streams are a terminal: the suite runs this test once more that way
// (windows_console_under_wine, which sets ORVANE_EXPECT_CONSOLE so that it cannot skip).
TEST(WindowsStderrText, AConsoleGetsTheCharacters) {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        if (::GetEnvironmentVariableA("ORVANE_EXPECT_CONSOLE", nullptr, 0) != 0) FAIL() << "standard error is no console";
        GTEST_SKIP() << "standard error is not a console";
    }
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    const UINT code_page = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(437);  // a code page in which the UTF-8 bytes would read differently

    // From the start of the cursor's line, without scrolling.
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleW(screen, L"\r", 1, &written, nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
    const std::string text = "Zugriff verweigert \xC3\xA9\xE2\x9C\x93";
    EXPECT_TRUE(write_stderr_text(text));
    const std::wstring expected = L"Zugriff verweigert \u00E9\u2713";
    std::wstring got(expected.size(), L'\0');
    DWORD read = 0;
    EXPECT_TRUE(::ReadConsoleOutputCharacterW(screen, got.data(), static_cast<DWORD>(got.size()),
                                              info.dwCursorPosition, &read));
    got.resize(read);
    EXPECT_EQ(got, expected);

    ::WriteConsoleW(screen, L"\n", 1, &written, nullptr);
    ::SetConsoleOutputCP(code_page);
    ::CloseHandle(screen);
}

}  // namespace
}  // namespace orvane::service::windows
