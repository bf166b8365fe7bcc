/*
 * Gates a start request on its media type, then turns its body into parameters, giving transport
 * failures and decoding failures different refusals.
 */
#include "start_body.hpp"

#include "service/hub/admission/json/start_params_decoder.hpp"
#include "service/hub/control/media_type.hpp"

namespace orvane::hub {

bool start_content_type_passes(std::optional<std::string_view> content_type) noexcept {
    return !content_type || is_json_media_type(*content_type);
}

expected<StartParams, RouteRefusal> decode_start_body(const expected<std::string_view, std::string>& body) {
    // Tested first, since there are no bytes to decode when the read failed.
    if (!body) return unexpected{RouteRefusal::body_read_error(body.error())};
    expected<StartParams, std::string> params = decode_start_params(*body);
    if (!params) return unexpected{RouteRefusal::body_deserialize_error(std::move(params).error())};
    return std::move(params).value();
}

}  // namespace orvane::hub
