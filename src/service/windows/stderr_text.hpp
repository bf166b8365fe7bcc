// Text for the standard error handle of a Windows process, written the way a reader there sees it:
// a console gets UTF-16 through WriteConsoleW, so that non-ASCII text (system messages are
// localised) shows as written whatever the console's code page; a file or pipe gets the UTF-8
// bytes exactly as given. Nothing is translated: "\n" stays LF, unlike the C runtime's text
// mode, which turns it into CR LF.
#pragma once

#include <windows.h>

#include <string_view>

namespace orvane::service::windows {

// Writes `utf8` to `handle`. A console is recognised by GetConsoleMode succeeding on it. Text
// that is not valid UTF-8 goes out as bytes even to a console, so nothing of it is lost.
// False when the handle is missing or a write fails; what was written before stays written.
bool write_text(HANDLE handle, std::string_view utf8) noexcept;

// write_text() to this process's standard error handle.
bool write_stderr_text(std::string_view utf8) noexcept;

}  // namespace orvane::service::windows
