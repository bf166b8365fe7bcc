// The TCP owner table of the system (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_ALL, of one
// address family) as TcpOwnerRow values, and the socket owner found in such a table. For the Windows
// back-end of caller_identity.hpp only.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "service/hub/audit/tcp_owner_rows.hpp"

namespace orvane::hub::windows {

// The rows of the IPv6 table when `v6`, else of the IPv4 table: a client's end is always in the
// table of its peer address's family, so the other one is never read. Bounded: a table of more
// than MAX_TCP_TABLE_BYTES, or one that keeps growing between the size query and the read, is
// not read. Nothing when it could not be read.
inline constexpr unsigned long MAX_TCP_TABLE_BYTES = 8UL << 20;
std::optional<std::vector<TcpOwnerRow>> read_tcp_owner_table(bool v6);

// The owner of the client's end of `peer` in `table` (nothing: the table could not be read;
// the owner is then asked and unknown): which process, and from one handle to it, its image
// path and its token's user. Reads only local state; no name is looked up.
SocketOwner owner_in_table(const std::optional<std::vector<TcpOwnerRow>>& table, const PeerAddress& peer) noexcept;

}  // namespace orvane::hub::windows
