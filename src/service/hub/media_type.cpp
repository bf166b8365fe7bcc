/*
 * Compares a media type byte for byte with application/json.
 */
#include "media_type.hpp"

namespace orvane::hub {

bool is_json_media_type(std::string_view value) noexcept { return value == "application/json"; }  // TODO

}  // namespace orvane::hub
