// The Content-Type gate of the start route.
#pragma once

#include <string_view>

namespace orvane::hub {

// True when a Content-Type value names JSON: printable ASCII and tab only, a well-formed
// media type (type "/" subtype, parameters after ";" with only spaces following it),
// type "application" and subtype "json" compared lower-cased, where the subtype ends at
// its last "+" if it has one. "*/*" fails. Parameters are not examined.
bool is_json_media_type(std::string_view value) noexcept;

}  // namespace orvane::hub
