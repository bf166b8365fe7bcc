/*
 * Converts text in two passes: a first system call only measures the result and a second fills a
 * string of exactly that size, with explicit lengths throughout so that no terminator is counted.
 */
#include "service/hub/platform/windows/wide_text.hpp"

#include <windows.h>

namespace orvane::hub::windows {

expected<std::wstring, unsigned long> utf8_to_wide(std::string_view text) {
    // MultiByteToWideChar fails on a zero length, so without this line empty text would come back
    // as an error.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (needed <= 0) return unexpected{static_cast<unsigned long>(::GetLastError())};
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), needed);
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
    // passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                             text.back() == L'\n' || text.back() == L'\v' || text.back() == L'\f')) {
        text.remove_suffix(1);
    }
    // `text` points into `buffer`, so it must be converted before LocalFree.
    std::string out = wide_to_utf8(text);
    ::LocalFree(buffer);
    return out;
}

}  // namespace orvane::hub::windows
