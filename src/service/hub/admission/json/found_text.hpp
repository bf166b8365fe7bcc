// What a type fault says was found instead of the expected value.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "cursor.hpp"
#include "number_reader.hpp"

namespace orvane::hub::json {

// Reads the value at the cursor (after whitespace) far enough to name it: a scalar is read
// whole, so the fault lands just past it; an array or object is named by its opening
// bracket, which is left unread. A byte that starts no value gives "expected value".
// The cursor must not be at the end of the body.
expected<std::string, fault> read_found(cursor& c);

// string "…" with quote, backslash and control characters escaped.
std::string found_string(std::string_view utf8);

// integer `N` or floating point `X`.
std::string found_number(const number_value& value);

}  // namespace orvane::hub::json
