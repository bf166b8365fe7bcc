// Splitting a Windows command line back into its arguments, by the two rule sets a child
// may follow. Test oracles for the command-line builder (service/hub/supervision/command_line.hpp): the
// unit tests check both against public splitting tables and the fuzzer against the builder.
#include "command_line_split.hpp"

namespace orvane::test {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// argv[0] is split the same way by both rule sets: a quoted program name runs to the next
// quote with no escapes; a bare one runs to the first blank. Returns the position after it.
std::size_t split_program_name(std::string_view line, std::vector<std::string>& out) {
    std::size_t i = 0;
    std::string name;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') name += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !is_blank(line[i])) name += line[i++];
    }
    out.push_back(std::move(name));
    return i;
}

}  // namespace

std::vector<std::string> split_crt_rules(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = split_program_name(line, out);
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
            if (copy) arg += line[i];
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::vector<std::string> split_argv_w_rules(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = split_program_name(line, out);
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

}  // namespace orvane::test
