// What a program with a narrow main() will read: the command line converted as the system
// converts it for GetCommandLineA, checked by command_line_check.hpp before a launch.
//
// For the Windows back-end only (child_process.cpp) and its tests.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/expected.hpp"
#include "service/hub/supervision/command_line_split.hpp"

namespace orvane::hub::windows {

// `text` in `code_page` as the system makes GetCommandLineA's text: WideCharToMultiByte with no
// flags and the code page's own default character, so best-fit mapping applies. The Windows
// error code when the code page is not installed.
expected<std::string, DWORD> to_code_page(std::wstring_view text, UINT code_page);

// The lead bytes of `code_page` (none for a single-byte code page).
LeadBytes lead_bytes(UINT code_page);

// Nothing when a program given the command line of (`path`, `arg`) (command_line.hpp) reads
// exactly those two, whether it splits the wide line or its conversion to `code_page`;
// otherwise the launch error, whose text says what it would read (command_line_mismatch_text).
// Texts the builder refuses (a NUL, a quote in the path) pass here: the launch refuses them.
std::optional<std::error_code> check_command_line(std::string_view path, std::string_view arg, UINT code_page);

}  // namespace orvane::hub::windows
