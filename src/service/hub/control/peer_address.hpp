// Both ends of a client's TCP connection, as the service saw them when it read the request.
// Pure data: the audit trail asks the platform who owns the other end by this 4-tuple.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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
    bool asked = false;                 // looked up on arrival
    std::optional<std::uint32_t> uid;   // posix, as the kernel reports it; unset: not found or not asked
    std::optional<std::uint64_t> inode;  // posix
    // posix: the account that uid stands for (itself, or the owner of the subordinate range
    // holding it); unset while `uid` is set: no account has it.
    std::optional<std::uint32_t> account;
    // windows: the process the TCP table names as the owner of the client's end, its image
    // path, and its token's user as a SID string ("S-1-5-21-..."), all read from one handle
    // to that process on arrival.
    std::optional<std::uint32_t> pid;
    std::optional<std::string> executable;
    std::optional<std::string> sid;
    // The client's socket is closing or no longer there, or the service's own end of the
    // connection was reset: nobody is left to read a reply, and the request does nothing
    // (RequestFront::answer).
    bool gone = false;
    // posix: the errno that kept the kernel's socket diagnostics from being asked (0: asked).
    // Only then does a request go on with its caller unknown.
    int lookup_error = 0;

    friend bool operator==(const SocketOwner&, const SocketOwner&) = default;
};

}  // namespace orvane::hub
