/*
 * Scans the table for the client's row, then turns that row's state and pid into gone, present
 * with an owner, or present without one.
 */
#include "tcp_owner_rows.hpp"

#include <algorithm>

namespace orvane::hub {

ClientEnd find_client_end(std::span<const TcpOwnerRow> rows, const PeerAddress& peer) noexcept {
    const TcpOwnerRow* found = nullptr;
    for (const TcpOwnerRow& row : rows) {
        // With the service on port 80 and the client on 5000, the row 5000 to 80 matches; the
        // service's own row, 80 to 5000, does not.
        if (row.local != peer.remote || row.remote != peer.local) continue;
        if (found) return ClientEnd{};  // ambiguous
        found = &row;
    }
    if (!found) return ClientEnd{true, std::nullopt};
    // Where no row has an owner (Wine), a half-closed socket cannot be told from a closed one.
    const bool owners_named = std::any_of(rows.begin(), rows.end(), [](const TcpOwnerRow& r) { return r.pid != 0; });
    switch (found->state) {
        case TcpState::Closing:
        case TcpState::LastAck:
        case TcpState::TimeWait:
        case TcpState::Closed:
        case TcpState::DeleteTcb: return ClientEnd{true, std::nullopt};
        case TcpState::FinWait1:
        case TcpState::FinWait2:
            // With pid 0 here, one other row with pid 812 makes the client gone; if every pid is
            // 0, it counts as present without an owner.
            if (found->pid == 0 && owners_named) return ClientEnd{true, std::nullopt};
            break;
        default: break;
    }
    if (found->pid == 0) return ClientEnd{};
    return ClientEnd{false, found->pid};
}

}  // namespace orvane::hub
