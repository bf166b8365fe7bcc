// The command line of the launched program, as one UTF-8 text that the Windows back-end
// converts to UTF-16. Pure text work, so it builds and is tested on every platform.
//
// The child splits its command line itself; what it sees depends on the splitting rules its
// C runtime follows. The builder writes a line that both the current C runtime rules and the
// older CommandLineToArgvW rules split back into exactly (path, arg): every quote inside the
// argument is escaped as \" and "" is never written inside an argument, the one spot where
// the two rule sets disagree.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace orvane::hub {

// Why no line was built: a NUL in either text (it would end the line early), or a double quote
// in the path (it would end the quoted path early, and what follows it would become arguments
// of its own; no Windows file name holds one, so such a path never names the program).
enum class CommandLineFault { NulByte, QuoteInPath };

// One argument in the form the child splits back to the same text: quoted when empty or
// holding a space or a tab; backslashes doubled before a quote and before the closing quote;
// quotes escaped; every other character copied.
std::string quote_argument(std::string_view arg);

// The whole line: the path in double quotes (never escaped: a Windows path holds no quote),
// one space, then quote_argument(arg). A NUL in either text, or a quote in the path, is an
// error.
expected<std::string, CommandLineFault> build_command_line(std::string_view path, std::string_view arg);

}  // namespace orvane::hub
