#include "service/windows/stderr_text.hpp"

#include <algorithm>
#include <string>

#include "service/hub/platform/windows/wide_text.hpp"

namespace orvane::service::windows {

namespace {

// Each call writes at most this many units, well inside a DWORD and a console's buffer.
constexpr std::size_t CHUNK = 16 * 1024;

bool write_bytes(HANDLE handle, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min(bytes.size(), CHUNK));
        if (!::WriteFile(handle, bytes.data(), size, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool write_console(HANDLE handle, std::wstring_view text) noexcept {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min(text.size(), CHUNK));
        if (!::WriteConsoleW(handle, text.data(), size, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_text(HANDLE handle, std::string_view utf8) noexcept {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        try {
            if (auto wide = hub::windows::utf8_to_wide(utf8)) return write_console(handle, *wide);
        } catch (...) {
            // Out of memory for the copy: the bytes as they are still say something.
        }
    }
    return write_bytes(handle, utf8);
}

bool write_stderr_text(std::string_view utf8) noexcept { return write_text(::GetStdHandle(STD_ERROR_HANDLE), utf8); }

}  // namespace orvane::service::windows
