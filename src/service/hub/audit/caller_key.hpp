// Who a start or a stop takes turns as on the workers (BlockingWork::submit), from what was
// learnt of the client's socket when its request arrived: the owning account where it is
// known, so that one account's backlog never delays another's.
//   windows: the owner process's user (its SID); the process id when the SID could not be read
//   posix:   the account owning the socket (its uid, or the owner of the subordinate range
//            holding it); every uid that no account has shares one key
//   asked, nothing known: one key shared by every such caller, so that they take turns among
//            themselves and never hold a known caller's turn
//   not asked (no peer to ask about): no key, no turns
// The kinds of key never meet: an account's uid is below 2^32, the shared key is 2^32, the key
// of uids without an account 2^32 + 1, a process id is 2^33 + pid, and a SID's key (a 64-bit FNV-1a of its text) has its top bit set.
#pragma once

#include <cstdint>
#include <optional>

#include "service/hub/control/peer_address.hpp"

namespace orvane::hub {

std::optional<std::uint64_t> caller_key(const SocketOwner& owner) noexcept;

}  // namespace orvane::hub
