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
#include <vector>

#include "common/expected.hpp"

namespace orvane::hub {

// The text of a launch whose argument (or path) holds a NUL character: such a text cannot be
// put on a command line at all.
inline constexpr std::string_view NUL_BYTE_TEXT = "nul byte found in provided data";

struct NulByteFound {};

// One argument in the form the child splits back to the same text: quoted when empty or
// holding a space or a tab; backslashes doubled before a quote and before the closing quote;
// quotes escaped; every other character copied.
std::string quote_argument(std::string_view arg);

// The whole line: the path in double quotes (never escaped: a Windows path holds no quote),
// one space, then quote_argument(arg). A NUL in either text is an error.
expected<std::string, NulByteFound> build_command_line(std::string_view path, std::string_view arg);

// Splitting rules, for checking the builder against what children really do.
// The current C runtime's rules (argv[0] by its own rule, then the arguments).
std::vector<std::string> split_crt_rules(std::string_view line);
// CommandLineToArgvW's rules, which treat runs of quotes the pre-2008 way.
std::vector<std::string> split_argv_w_rules(std::string_view line);

}  // namespace orvane::hub
