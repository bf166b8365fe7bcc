// The service's view of an IPv4 socket address, for tests that make real loopback sockets and
// ask who owns them. The including file brings in sockaddr_in (netinet/in.h or winsock2.h).
#pragma once

#include <cstring>

#include "service/hub/control/peer_address.hpp"

namespace orvane::testing_support {

inline hub::PeerEndpoint endpoint_of(const sockaddr_in& address) {
    hub::PeerEndpoint out;
    std::memcpy(out.address.data(), &address.sin_addr, 4);
    out.port = ntohs(address.sin_port);
    return out;
}

}  // namespace orvane::testing_support
