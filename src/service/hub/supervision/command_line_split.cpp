// Splitting a Windows command line back into its arguments, by the rule sets a program may
// follow. The unit tests check them against public splitting tables.
#include "command_line_split.hpp"

namespace orvane::hub {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_lead(const LeadBytes& lead, char c) { return lead.test(static_cast<unsigned char>(c)); }

// Copies the character at `i` (two bytes when it starts with a lead byte) and moves past it.
void copy_character(std::string_view line, std::size_t& i, const LeadBytes& lead, std::string& out) {
    if (is_lead(lead, line[i]) && i + 1 < line.size()) out += line[i++];
    out += line[i++];
}

// argv[0]. ToNextQuote: a quoted program name runs to the next quote with no escapes; a bare
// one runs to the first blank. QuotesToggle: every quote switches quoting, and the name ends at
// a blank outside quotes. Returns the position after it.
std::size_t split_program_name(std::string_view line, const LeadBytes& lead, ProgramNameRule rule,
                               std::vector<std::string>& out) {
    std::size_t i = 0;
    std::string name;
    if (rule == ProgramNameRule::QuotesToggle) {
        bool in_quotes = false;
        while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
            if (line[i] == '"') {
                in_quotes = !in_quotes;
                ++i;
            } else {
                copy_character(line, i, lead, name);
            }
        }
    } else if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') copy_character(line, i, lead, name);
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !is_blank(line[i])) copy_character(line, i, lead, name);
    }
    out.push_back(std::move(name));
    return i;
}

}  // namespace

std::vector<std::string> split_crt_rules(std::string_view line, const LeadBytes& lead, ProgramNameRule name_rule) {
    std::vector<std::string> out;
    std::size_t i = split_program_name(line, lead, name_rule, out);
    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool in_quotes = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            bool copy = true;
            if (i < line.size() && line[i] == '"') {
                if (backslashes % 2 == 0) {
                    // "" inside a quoted part is one literal quote, and the part goes on.
                    if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
                        ++i;
                    } else {
                        copy = false;
                        in_quotes = !in_quotes;
                    }
                }
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            if (i >= line.size() || (!in_quotes && is_blank(line[i]))) break;
            if (copy) {
                copy_character(line, i, lead, arg);
            } else {
                ++i;
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::vector<std::string> split_argv_w_rules(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = split_program_name(line, LeadBytes{}, ProgramNameRule::ToNextQuote, out);
    while (i < line.size() && is_blank(line[i])) ++i;
    while (i < line.size()) {
        std::string arg;
        std::size_t quotes = 0;  // odd: inside a quoted part
        std::size_t backslashes = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (is_blank(c) && quotes == 0) break;
            if (c == '\\') {
                arg += c;
                ++backslashes;
                ++i;
            } else if (c == '"') {
                if (backslashes % 2 == 0) {
                    arg.resize(arg.size() - backslashes / 2);
                    ++quotes;
                } else {
                    arg.resize(arg.size() - backslashes / 2 - 1);
                    arg += '"';
                }
                ++i;
                backslashes = 0;
                // A run of quotes: every third one is a literal quote.
                while (i < line.size() && line[i] == '"') {
                    if (++quotes == 3) {
                        arg += '"';
                        quotes = 0;
                    }
                    ++i;
                }
                if (quotes == 2) quotes = 0;
            } else {
                arg += c;
                backslashes = 0;
                ++i;
            }
        }
        out.push_back(std::move(arg));
        while (i < line.size() && is_blank(line[i])) ++i;
    }
    return out;
}

}  // namespace orvane::hub
