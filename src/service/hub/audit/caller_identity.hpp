// Who is on the other end of a client's loopback connection, as far as the platform can tell.
//
// Used for start and stop requests only, by the audit trail and for the turns those requests
// take on the workers (caller_key.hpp), in two steps. First, on the
// I/O thread when the request head arrives (the connection is open then: its bytes are being
// read), socket_owner() asks the kernel who owns the client's socket; that answer travels with
// the request. Later, on the blocking worker that does the request's work, identify_caller()
// adds what takes longer to find. The second step never asks by the 4-tuple again: by then the
// client may have closed (its socket reports no owner) or, after a reset, another client may
// be using the same ports. Best effort and bounded: a lookup that fails or runs out of its
// budget leaves the fields it did not find empty, and an identity with every field empty is
// written as "unknown". Beyond the turns, and a request whose client was found gone being
// dropped (windows), nothing here changes what the client is told.
//
// Platforms: posix (Linux) asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG, one query,
// tens of microseconds) for the socket with the exact 4-tuple, which gives its owning uid and
// inode; a socket that is closing (not established, or inode 0: no owner kept), gone, or not
// matched exactly is `gone`, never uid 0, and so is one found after the service's own end was
// reset. The uid is then mapped to its account (posix/caller_account.hpp: a subordinate uid
// is its range's owner). The worker then looks for a process holding that inode among
// /proc/<pid>/fd (bounded by CallerLookupLimits; a service without the right to read another
// user's /proc entries finds only its own user's processes). The process found last is tried
// first, then the socket owner's processes and the rest, newest first.
// Windows reads the TCP owner table (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_ALL, both
// families, at most 8 MiB each) on arrival and finds the client's row by the exact 4-tuple
// (tcp_owner_rows.hpp): no row, or a closing one, means the client has gone, and the request is
// dropped unrun; owner 0 (Wine's answer for every row) is unknown. It then opens the owning
// process once for its image path and its token's user (a SID), all local calls. The worker
// only names that SID: the name, which may have to come from a domain controller, is waited
// for until the budget is spent, and the SID's text ("S-1-5-21-...") stands for it after that.
// Starts and stops take turns per SID (caller_key.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/hub/control/peer_address.hpp"

namespace orvane::hub {

struct CallerIdentity {
    std::optional<std::uint32_t> uid;           // posix: the account owning the socket
    std::optional<std::uint32_t> socket_uid;    // posix: the owner uid the kernel reported, when it
                                                // is not the account's own (a subordinate uid, or
                                                // one no account has: then `uid` is unset)
    std::optional<std::uint64_t> socket_inode;  // posix: the client socket's inode
    std::optional<std::uint64_t> pid;           // the process holding the client's socket
    std::optional<std::string> executable;      // that process's executable (image) path
    std::optional<std::string> user;            // windows: DOMAIN\name of the process's token

    bool known() const { return uid || socket_uid || socket_inode || pid || executable || user; }
};

// A full walk of a busy desktop's /proc takes a few milliseconds of CPU time; the wall-time
// budget leaves room for a loaded machine, and is paid at most once per start or stop.
struct CallerLookupLimits {
    std::size_t max_fd_entries = 20000;                                 // posix: /proc/*/fd entries read
    std::chrono::milliseconds budget = std::chrono::milliseconds(200);  // wall time of the whole lookup
};

// The owner of the client end of `peer`, asked at once (posix: one netlink query, no /proc;
// windows: one read of the TCP table and of the owner's token). Never throws. The result is
// always `asked`; without a peer it is unknown.
//
// posix: the client's socket must be an established one with exactly that 4-tuple, and
// `own_socket`, the service's end of the connection (its descriptor; -1: not checked), must
// still be established after the answer came, so that the socket found is this connection's
// and not a later one on the same ports. Otherwise the owner is `gone`. Only when the kernel
// cannot be asked (no socket diagnostics) is the owner unknown with `lookup_error` set.
// windows: a client row that is missing or closing makes the owner `gone`.
SocketOwner socket_owner(const std::optional<PeerAddress>& peer, std::intptr_t own_socket = -1) noexcept;

// Completes what socket_owner() found on arrival (posix: the process holding that socket and
// its executable; windows: the name of the owner's account). Never throws; returns what was found
// within `limits`. An owner that was asked and is unknown gives an unknown identity.
CallerIdentity identify_caller(const PeerAddress& peer, const SocketOwner& owner,
                               const CallerLookupLimits& limits = {});

}  // namespace orvane::hub
