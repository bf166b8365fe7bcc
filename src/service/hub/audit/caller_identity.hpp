// Who is on the other end of a client's loopback connection, as far as the platform can tell.
//
// Used only by the audit trail, only for start and stop requests, and on the blocking worker
// that does that request's work, before the reply is sent: the client's socket still exists
// then, which it may no longer once the reply is out. Best effort and bounded: a lookup that
// fails or runs out of its budget leaves the fields it did not find empty, and an identity with
// every field empty is written as "unknown". Nothing here changes what the client is told.
//
// Platforms: posix (Linux) asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG) for the
// socket with the exact 4-tuple, which gives its owning uid and inode, then looks for a process
// holding that inode among /proc/<pid>/fd (bounded by CallerLookupLimits; a service without the
// right to read another user's /proc entries finds only its own user's processes). The process
// found last is tried first, then the socket owner's processes and the rest, newest first.
// Windows looks up the connection in GetExtendedTcpTable(TCP_TABLE_OWNER_PID_ALL), then opens
// the owning process for its image path and its token's user; the user's name, which may have
// to come from a domain controller, is waited for only until the budget is spent, and its SID
// ("S-1-5-21-...") stands for it after that.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/hub/control/peer_address.hpp"

namespace orvane::hub {

struct CallerIdentity {
    std::optional<std::uint32_t> uid;           // posix: the socket's owning uid
    std::optional<std::uint64_t> socket_inode;  // posix: the client socket's inode
    std::optional<std::uint64_t> pid;           // the process holding the client's socket
    std::optional<std::string> executable;      // that process's executable (image) path
    std::optional<std::string> user;            // windows: DOMAIN\name of the process's token

    bool known() const { return uid || socket_inode || pid || executable || user; }
};

// A full walk of a busy desktop's /proc takes a few milliseconds of CPU time; the wall-time
// budget leaves room for a loaded machine, and is paid at most once per start or stop.
struct CallerLookupLimits {
    std::size_t max_fd_entries = 20000;                                 // posix: /proc/*/fd entries read
    std::chrono::milliseconds budget = std::chrono::milliseconds(200);  // wall time of the whole lookup
};

// Looks up the client end of `peer`. Never throws; returns what was found within `limits`.
CallerIdentity identify_caller(const PeerAddress& peer, const CallerLookupLimits& limits = {});

}  // namespace orvane::hub
