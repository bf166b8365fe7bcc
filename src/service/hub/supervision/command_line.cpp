/*
 * Builds the line in one pass over the argument: backslashes are counted rather than copied until
 * the character after them shows whether they must be escaped.
 */
#include "command_line.hpp"

namespace orvane::hub {

std::string quote_argument(std::string_view arg) {
    // Without quotes an empty argument would vanish: a splitter skips the blanks and finds nothing
    // after them.
    const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (quoted) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each held backslash is doubled and one more escapes the quote: for a\"b one
            // backslash becomes three, which split back into one backslash and a literal quote.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes would escape the closing quote; bare, they are literal.
    out.append(quoted ? 2 * backslashes : backslashes, '\\');
    if (quoted) out += '"';
    return out;
}

expected<std::string, CommandLineFault> build_command_line(std::string_view path, std::string_view arg) {
    if (path.find('\0') != std::string_view::npos || arg.find('\0') != std::string_view::npos) {
        return unexpected{CommandLineFault::NulByte};
    }
    if (path.find('"') != std::string_view::npos) return unexpected{CommandLineFault::QuoteInPath};
    std::string line;
    line.reserve(path.size() + arg.size() + 5);
    line += '"';
    line += path;
    line += "\" ";
    line += quote_argument(arg);
    return line;
}

}  // namespace orvane::hub
