/*
 * Matches the rest of a literal byte by byte; a wrong byte is taken before the fault is made, so
 * the column is its own.
 */
#include "literal_reader.hpp"

namespace orvane::hub::json {

maybe_fault read_literal(cursor& c, std::string_view word) {
    c.advance();
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (c.at_end()) return c.at_end_of_body(text::eof_value);
        const unsigned char b = c.peek();
        c.advance();
        if (b != static_cast<unsigned char>(word[i])) return c.after_taken(text::expected_ident);
    }
    return std::nullopt;
}

}  // namespace orvane::hub::json
