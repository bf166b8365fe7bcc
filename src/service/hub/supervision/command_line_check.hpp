// Whether the launched program will read the path and the argument it is given. Pure: the
// Windows back-end supplies the converted texts (windows/ansi_command_line.hpp).
//
// A program with a wide entry point reads the wide command line; one with a narrow main()
// reads the line Windows converts to the ANSI code page for GetCommandLineA, best-fit mapping
// included. That conversion turns look-alike characters into quotes, backslashes and blanks
// (U+FF02 into ", U+FF3C or U+00A5 into \, U+2003 into a space), and the C runtime then splits
// the converted line into other arguments than the builder wrote. Rather than trust a list of
// such characters, the launch converts the whole line as the system will and splits both lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/hub/supervision/command_line_split.hpp"

namespace orvane::hub {

// What a program would read differently from what it was given.
struct CommandLineMismatch {
    enum class Kind {
        ArgumentCount,  // the line splits into `count` arguments, not 2
        ProgramName,    // argv[0] is not the program's path
        Argument,       // argv[1] is not the argument
    };
    Kind kind = Kind::ArgumentCount;
    std::size_t count = 0;   // how many arguments the line split into
    bool ansi_line = false;  // found in the ANSI line (else in the wide one)

    bool operator==(const CommandLineMismatch&) const = default;
};

// The texts to compare: the built line, its program path and its argument, each in the same
// encoding (UTF-8 for the wide line; for the ANSI line, each converted on its own exactly as the
// whole line was, so that a character the code page cannot hold counts alike on both sides).
struct CommandLineTexts {
    std::string_view line;
    std::string_view path;
    std::string_view arg;
};

// Nothing when every way the program may split its line gives exactly (path, arg): the wide
// line by the C runtime's rules (both program-name rules) and by CommandLineToArgvW's, the ANSI
// line by the C runtime's rules with `lead` as the code page's lead bytes. Otherwise the first
// difference, the wide line's before the ANSI line's.
std::optional<CommandLineMismatch> compare_command_lines(const CommandLineTexts& wide, const CommandLineTexts& ansi,
                                                         const LeadBytes& lead);

// The launch error's text for a mismatch found under `code_page`, in the
// "<text> (os error N)" form, N being ERROR_NO_UNICODE_TRANSLATION (1113).
std::string command_line_mismatch_text(const CommandLineMismatch& mismatch, unsigned code_page);

}  // namespace orvane::hub
