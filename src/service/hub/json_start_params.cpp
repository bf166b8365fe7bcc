#include "json_start_params.hpp"

namespace orvane::hub {

expected<StartParams, std::string> decode_start_params(std::string_view) {  // TODO
    return unexpected{std::string("EOF while parsing a value at line 1 column 0")};
}

}  // namespace orvane::hub
