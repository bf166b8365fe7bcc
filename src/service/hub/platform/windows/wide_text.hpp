// UTF-8 <-> UTF-16 at the Windows API boundary, and the system's message for an error code.
// The service works in UTF-8 everywhere else.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace orvane::hub::windows {

// Strict conversion: invalid UTF-8 gives ERROR_NO_UNICODE_TRANSLATION (1113), so a path the
// client sent is never silently altered before it reaches the file system. Embedded NULs are
// kept (callers that hand the text to the system check for them first).
expected<std::wstring, unsigned long> utf8_to_wide(std::string_view text);

// Unpaired surrogates become U+FFFD; system texts never hold them in practice.
std::string wide_to_utf8(std::wstring_view text);

// FormatMessageW's text for `code` from the system message table, in UTF-8, with trailing
// white space (the CR LF the table ends its messages with) removed. Empty when the system
// has no message for the code.
std::string system_message(unsigned long code);

}  // namespace orvane::hub::windows
