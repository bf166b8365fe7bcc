/*
 * Splits the wide and the ANSI line with the splitters of command_line_split.hpp, compares each
 * result with the path and argument it should give, and stops at the first difference. That
 * difference is a plain value, which a separate function words as the launch error.
 */
#include "command_line_check.hpp"

#include <vector>

namespace orvane::hub {
namespace {

// ERROR_NO_UNICODE_TRANSLATION: no faithful form of the text in the target code page.
constexpr int NO_TRANSLATION = 1113;

std::optional<CommandLineMismatch> compare_split(const std::vector<std::string>& split, const CommandLineTexts& texts,
                                                 bool ansi_line) {
    using Kind = CommandLineMismatch::Kind;
    // The count is checked first because the next two lines index both elements; past this point
    // it is known to be 2.
    if (split.size() != 2) return CommandLineMismatch{Kind::ArgumentCount, split.size(), ansi_line};
    if (split[0] != texts.path) return CommandLineMismatch{Kind::ProgramName, 2, ansi_line};
    if (split[1] != texts.arg) return CommandLineMismatch{Kind::Argument, 2, ansi_line};
    return std::nullopt;
}

}  // namespace

std::optional<CommandLineMismatch> compare_command_lines(const CommandLineTexts& wide, const CommandLineTexts& ansi,
                                                         const LeadBytes& lead) {
    for (auto rule : {ProgramNameRule::ToNextQuote, ProgramNameRule::QuotesToggle}) {
        if (auto found = compare_split(split_crt_rules(wide.line, {}, rule), wide, false)) return found;
    }
    if (auto found = compare_split(split_argv_w_rules(wide.line), wide, false)) return found;
    for (auto rule : {ProgramNameRule::ToNextQuote, ProgramNameRule::QuotesToggle}) {
        // Compared with the path and argument as converted, not with the UTF-8 ones, so a
        // character replaced alike on both sides is no mismatch.
        if (auto found = compare_split(split_crt_rules(ansi.line, lead, rule), ansi, true)) return found;
    }
    return std::nullopt;
}

std::string command_line_mismatch_text(const CommandLineMismatch& mismatch, unsigned code_page) {
    using Kind = CommandLineMismatch::Kind;
    std::string text = "The program would not read the arguments it was sent: its command line";
    text += mismatch.ansi_line ? " in the ANSI code page " + std::to_string(code_page) : std::string(" as sent");
    switch (mismatch.kind) {
        case Kind::ArgumentCount:
            // A count of 3 gives "splits into 3 arguments, not 2". The count is at least 1, since
            // both splitters store a program name even for an empty line.
            text += " splits into " + std::to_string(mismatch.count) + (mismatch.count == 1 ? " argument" : " arguments") +
                    ", not 2";
            break;
        case Kind::ProgramName: text += " names another program path"; break;
        case Kind::Argument: text += " holds another argument"; break;
    }
    return text + " (os error " + std::to_string(NO_TRANSLATION) + ")";
}

}  // namespace orvane::hub
