// JSON strings: escapes, surrogate pairs and UTF-8 checking (utf8.hpp).
#pragma once

#include <string>

#include "cursor.hpp"

namespace orvane::hub::json {

// Reads one string starting at its opening quote (the cursor must be on it) through its
// closing quote. The decoded text is appended to `out` when given; skipped strings pass
// nothing but are checked just as strictly, so a body is refused the same way whatever
// member a bad string sits in.
maybe_fault read_string(cursor& c, std::string* out);

}  // namespace orvane::hub::json
