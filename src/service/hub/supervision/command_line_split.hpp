// Splitting a Windows command line back into its arguments, the way the launched program
// does it. Pure text work, so it builds and is tested on every platform.
//
// A program splits its own command line, by the rules of its C runtime (or by
// CommandLineToArgvW). The service uses these splitters to check, before a launch, that the
// program will read exactly the path and the argument it was given (command_line_check.hpp);
// the tests use them as oracles for the builder (command_line.hpp).
//
// The texts are bytes: UTF-8 for a wide command line (a space, tab, quote or backslash byte
// never occurs inside a UTF-8 sequence), or a line in an ANSI code page. In a double-byte code
// page (932, 936, 949, 950) the second byte of a character may be 0x5C, the backslash; the C
// runtime copies a character that starts with a lead byte whole, so such a byte is no
// backslash. `lead` names those lead bytes (none: a single-byte code page or UTF-8).
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

using LeadBytes = std::bitset<256>;

// How argv[0] is read. The C runtime of 2008 and older, and CommandLineToArgvW, take a quoted
// program name up to the next quote; the Universal C runtime lets each quote switch quoting on
// or off until a blank outside quotes. Both agree on a quoted name without quotes inside.
enum class ProgramNameRule { ToNextQuote, QuotesToggle };

// The C runtime's rules: argv[0] by `name_rule`, then the arguments (backslashes escape only a
// quote, "" inside quotes is one literal quote).
std::vector<std::string> split_crt_rules(std::string_view line, const LeadBytes& lead = {},
                                         ProgramNameRule name_rule = ProgramNameRule::ToNextQuote);

// CommandLineToArgvW's rules, which treat runs of quotes the pre-2008 way. Wide lines only.
std::vector<std::string> split_argv_w_rules(std::string_view line);

}  // namespace orvane::hub
