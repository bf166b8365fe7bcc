// Members the start body does not use: read, checked, thrown away.
#pragma once

#include "cursor.hpp"

namespace orvane::hub::json {

// Reads one value of any type, leading whitespace included, and discards it. Every part
// is checked as if it were kept (strings with their escapes and UTF-8, number syntax,
// nesting), but number values are never converted. Nesting is tracked on the heap, so
// depth is bounded only by the body's size.
maybe_fault skip_value(cursor& c);

// The ":" after a member name, leading whitespace included.
maybe_fault read_name_separator(cursor& c);

}  // namespace orvane::hub::json
