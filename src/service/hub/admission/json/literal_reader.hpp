// The literals true, false and null.
#pragma once

#include <string_view>

#include "cursor.hpp"

namespace orvane::hub::json {

// Reads `word`; the cursor is on its first byte, which the caller has already matched.
maybe_fault read_literal(cursor& c, std::string_view word);

}  // namespace orvane::hub::json
