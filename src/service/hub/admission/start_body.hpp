// read_start_params, the start route's own step, split where the body arrives: the
// Content-Type gate runs on the head, the decoding once the whole body is in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "service/hub/control/route_refusal.hpp"
#include "service/hub/admission/start_params.hpp"

namespace orvane::hub {

// No Content-Type passes; otherwise the first one must name application/json.
bool start_content_type_passes(std::optional<std::string_view> content_type) noexcept;

// The body (or the transport's description of why it could not be read) into StartParams,
// or a BodyReadError / BodyDeserializeError refusal.
expected<StartParams, RouteRefusal> decode_start_body(const expected<std::string_view, std::string>& body);

}  // namespace orvane::hub
