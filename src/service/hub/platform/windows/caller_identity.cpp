// The caller of a loopback connection on Windows. On arrival: the owner of the connection's
// other end in the TCP table, that process's image path and its token's user (SID), read from
// one handle to it (tcp_owner_table.hpp). On the worker: the SID named within the lookup's
// budget (account_name.hpp), the SID's text standing for the name after that.
#include "service/hub/audit/caller_identity.hpp"

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <string>

#include "service/hub/platform/windows/account_name.hpp"
#include "service/hub/platform/windows/tcp_owner_table.hpp"
#include "service/hub/platform/windows/wide_text.hpp"

namespace orvane::hub {

namespace {

// DOMAIN\name of a SID's text, or that text when it cannot be named by `deadline`.
std::string user_of(const std::string& sid_text, std::chrono::steady_clock::time_point deadline) {
    const auto wide = windows::utf8_to_wide(sid_text);
    PSID sid = nullptr;
    if (!wide || !::ConvertStringSidToSidW(wide->c_str(), &sid)) return sid_text;
    const std::optional<std::wstring> name = windows::account_name_within(sid, deadline);
    ::LocalFree(sid);
    return name ? windows::wide_to_utf8(*name) : sid_text;
}

}  // namespace

SocketOwner socket_owner(const std::optional<PeerAddress>& peer, std::intptr_t /*own_socket*/) noexcept {
    SocketOwner unknown;
    unknown.asked = true;
    if (!peer) return unknown;
    try {
        return windows::owner_in_table(windows::read_tcp_owner_table(peer->remote.v6), *peer);
    } catch (...) {
        return unknown;  // out of memory
    }
}

CallerIdentity identify_caller(const PeerAddress& /*peer*/, const SocketOwner& owner, const CallerLookupLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.budget;
    CallerIdentity identity;
    // Only what was found on arrival counts: asking by the 4-tuple now could find the closing
    // socket or another process's new connection on the same ports.
    if (!owner.pid) return identity;
    identity.pid = *owner.pid;
    identity.executable = owner.executable;
    try {
        if (owner.sid) identity.user = user_of(*owner.sid, deadline);
    } catch (...) {
        // Out of memory: what was found so far.
    }
    return identity;
}

}  // namespace orvane::hub
