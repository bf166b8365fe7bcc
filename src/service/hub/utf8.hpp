// The one UTF-8 check of the service: JSON strings in a start body and the lines a child
// writes to standard error must both pass it.
#pragma once

#include <string_view>

namespace orvane::hub {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF, and no sequence cut off at the end.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace orvane::hub
