// The one address the control interface listens on.
#pragma once

#include <cstdint>

namespace orvane::hub {

struct HubAddress {
    const char* ip;
    std::uint16_t port;
};

inline constexpr HubAddress HUB_ADDRESS{"127.0.0.1", 47890};

}  // namespace orvane::hub
