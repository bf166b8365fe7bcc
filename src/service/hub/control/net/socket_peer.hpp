// Both ends of an accepted connection as a PeerAddress, for RequestHead::peer.
#pragma once

#include <optional>

#include "service/hub/control/peer_address.hpp"
#include "asio_beast.hpp"

namespace orvane::hub::net {

inline PeerEndpoint peer_endpoint(const tcp::endpoint& endpoint) {
    PeerEndpoint out;
    out.port = endpoint.port();
    const asio::ip::address address = endpoint.address();
    if (address.is_v6()) {
        out.v6 = true;
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    } else {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    }
    return out;
}

// Nothing when either end cannot be read (the connection is already gone).
inline std::optional<PeerAddress> socket_peer(const Socket& socket) {
    boost::system::error_code remote_ec, local_ec;
    const tcp::endpoint remote = socket.remote_endpoint(remote_ec);
    const tcp::endpoint local = socket.local_endpoint(local_ec);
    if (remote_ec || local_ec) return std::nullopt;
    return PeerAddress{peer_endpoint(remote), peer_endpoint(local)};
}

}  // namespace orvane::hub::net
