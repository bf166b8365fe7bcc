// The hub is the service's HTTP control interface and everything behind its routes: the
// routing and refusal rules, the request readers, the child it starts and stops, and the log
// of that child's standard error. Everything under service/hub/ belongs to it; the hosts
// (service/posix, service/windows) only run it. This header holds the one address it listens on.
#pragma once

#include <cstdint>

namespace orvane::hub {

struct HubAddress {
    const char* ip;
    std::uint16_t port;
};

inline constexpr HubAddress HUB_ADDRESS{"127.0.0.1", 47890};

}  // namespace orvane::hub
