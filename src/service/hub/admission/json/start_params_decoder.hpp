// The JSON reader for start request bodies (RFC 8259).
#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "service/hub/admission/start_params.hpp"

namespace orvane::hub {

// Decodes a body holding exactly one JSON value, the object form {"path":..,"arg":..} or the
// array form [path, arg], into StartParams. On failure returns the fault text followed by
// " at line L column C", e.g. "missing field `path` at line 1 column 2".
// Iterative: nesting depth in skipped members is limited only by the body's size.
expected<StartParams, std::string> decode_start_params(std::string_view body);

}  // namespace orvane::hub
