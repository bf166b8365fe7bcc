// The client's end of a loopback connection in a TCP owner table (Windows' table of
// connections with their owning process ids), as pure data, so that the rules for reading it
// are the same on every platform and testable with a stand-in table.
//
// The row sought is the client's: its local end is the service's remote end and the other way
// round. What it says:
//   - no such row: the client's socket is gone (closed and forgotten, or reset): gone;
//   - closing (CLOSING, LAST_ACK, TIME_WAIT, CLOSED, DELETE_TCB), or FIN_WAIT_1/2 with no owner
//     in a table that names owners: the client closed its socket (a half-closed one that still
//     waits for the reply keeps its owner): gone;
//   - otherwise the client is there, and the row's owner is the caller; owner 0 is none known
//     (the System Idle Process owns no socket; Wine reports 0 in every row).
// More than one row for the 4-tuple is ambiguous: there, but no owner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "service/hub/control/peer_address.hpp"

namespace orvane::hub {

// The values of MIB_TCP_STATE.
enum class TcpState : std::uint32_t {
    Closed = 1, Listen, SynSent, SynReceived, Established, FinWait1, FinWait2, CloseWait, Closing, LastAck,
    TimeWait, DeleteTcb,
};

struct TcpOwnerRow {
    PeerEndpoint local;
    PeerEndpoint remote;
    TcpState state = TcpState::Established;
    std::uint32_t pid = 0;
};

struct ClientEnd {
    bool gone = false;
    std::optional<std::uint32_t> pid;  // the owner, when the table names one

    friend bool operator==(const ClientEnd&, const ClientEnd&) = default;
};

ClientEnd find_client_end(std::span<const TcpOwnerRow> rows, const PeerAddress& peer) noexcept;

}  // namespace orvane::hub
