// The TCP owner table of the system (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_ALL, IPv4 and
// IPv6) as TcpOwnerRow values, and the socket owner found in such a table. For the Windows
// back-end of caller_identity.hpp only.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "service/hub/audit/tcp_owner_rows.hpp"

namespace orvane::hub::windows {

// Bounded: a table of more than MAX_TCP_TABLE_BYTES per family, or one that keeps growing
// between the size query and the read, is not read. Nothing when it could not be read.
inline constexpr unsigned long MAX_TCP_TABLE_BYTES = 8UL << 20;
std::optional<std::vector<TcpOwnerRow>> read_tcp_owner_table();

// The owner of the client's end of `peer` in `table` (nothing: the table could not be read;
// the owner is then asked and unknown): which process, and from one handle to it, its image
// path and its token's user. Reads only local state; no name is looked up.
SocketOwner owner_in_table(const std::optional<std::vector<TcpOwnerRow>>& table, const PeerAddress& peer) noexcept;

}  // namespace orvane::hub::windows
