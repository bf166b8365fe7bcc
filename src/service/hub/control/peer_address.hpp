// Both ends of a client's TCP connection, as the service saw them when it read the request.
// Pure data: the audit trail asks the platform who owns the other end by this 4-tuple.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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

// The client's socket as the kernel described it when the request head arrived, while the
// connection was surely open (see caller_identity.hpp). Carried with the request to the work
// behind it, so that a later lookup names the sender, not whoever holds the 4-tuple by then.
struct SocketOwner {
    bool asked = false;                 // looked up on arrival (posix); windows looks up later
    std::optional<std::uint32_t> uid;   // unset: closing, gone or ambiguous - unknown
    std::optional<std::uint64_t> inode;

    friend bool operator==(const SocketOwner&, const SocketOwner&) = default;
};

}  // namespace orvane::hub
