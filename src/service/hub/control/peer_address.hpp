// Both ends of a client's TCP connection, as the service saw them when it read the request.
// Pure data: the audit trail asks the platform who owns the other end by this 4-tuple.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::hub {

struct PeerEndpoint {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // network order; an IPv4 address uses the first 4 bytes
    std::uint16_t port = 0;                  // host order

    friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};

struct PeerAddress {
    PeerEndpoint remote;  // the client's end
    PeerEndpoint local;   // the service's end (the listener's address and port)

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

}  // namespace orvane::hub
