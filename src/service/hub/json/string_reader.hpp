// JSON strings: escapes, surrogate pairs and UTF-8 checking.
#pragma once

#include <string>

#include "cursor.hpp"

namespace orvane::hub::json {

// Reads one string starting at its opening quote (the cursor must be on it) through its
// closing quote. The decoded text is appended to `out` when given; skipped strings pass
// nothing but are checked just as strictly, so a body is refused the same way whatever
// member a bad string sits in.
maybe_fault read_string(cursor& c, std::string* out);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace orvane::hub::json
