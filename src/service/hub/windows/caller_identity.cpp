// The caller of a loopback connection on Windows: the owner of the connection's other end in
// the TCP table, then that process's image path and its token's user, named within the
// lookup's budget (account_name.hpp).
#include "service/hub/audit/caller_identity.hpp"

// winsock2 before windows.h; iphlpapi after both.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "service/hub/windows/account_name.hpp"
#include "service/hub/windows/handle.hpp"
#include "service/hub/windows/wide_text.hpp"

namespace orvane::hub {

namespace {

// The TCP table of one address family, or empty. The table can grow between the size query
// and the read; a few attempts are enough in practice.
std::vector<unsigned char> tcp_table(ULONG family) {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD status =
            ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (status == NO_ERROR) return buffer;
        if (status != ERROR_INSUFFICIENT_BUFFER) return {};
        buffer.assign(size + 4096, 0);
        size = static_cast<DWORD>(buffer.size());
    }
    return {};
}

DWORD port_field(std::uint16_t port) { return static_cast<DWORD>(::htons(port)); }

std::optional<DWORD> owner_v4(const PeerAddress& peer) {
    const std::vector<unsigned char> buffer = tcp_table(AF_INET);
    if (buffer.empty()) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    DWORD client_addr = 0, service_addr = 0;
    std::memcpy(&client_addr, peer.remote.address.data(), 4);
    std::memcpy(&service_addr, peer.local.address.data(), 4);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The client's row: its local end is the service's remote end, and the other way round.
        if (row.dwLocalAddr == client_addr && (row.dwLocalPort & 0xffff) == port_field(peer.remote.port) &&
            row.dwRemoteAddr == service_addr && (row.dwRemotePort & 0xffff) == port_field(peer.local.port))
            return row.dwOwningPid;
    }
    return std::nullopt;
}

std::optional<DWORD> owner_v6(const PeerAddress& peer) {
    const std::vector<unsigned char> buffer = tcp_table(AF_INET6);
    if (buffer.empty()) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (std::memcmp(row.ucLocalAddr, peer.remote.address.data(), 16) == 0 &&
            (row.dwLocalPort & 0xffff) == port_field(peer.remote.port) &&
            std::memcmp(row.ucRemoteAddr, peer.local.address.data(), 16) == 0 &&
            (row.dwRemotePort & 0xffff) == port_field(peer.local.port))
            return row.dwOwningPid;
    }
    return std::nullopt;
}

std::optional<std::string> image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
    path.resize(size);
    return windows::wide_to_utf8(path);
}

std::optional<std::string> token_user(HANDLE process, std::chrono::steady_clock::time_point deadline) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    windows::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 64 * 1024) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    // Naming the SID may ask a domain controller: bounded by what is left of the budget.
    auto user = windows::account_name_within(sid, deadline);
    if (!user) return std::nullopt;
    return windows::wide_to_utf8(*user);
}

}  // namespace

// The TCP table can be large: reading it stays on the worker, as before.
SocketOwner socket_owner(const std::optional<PeerAddress>& /*peer*/, std::intptr_t /*own_socket*/) noexcept {
    return {};
}

CallerIdentity identify_caller(const PeerAddress& peer, const SocketOwner& /*owner*/, const CallerLookupLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.budget;
    CallerIdentity identity;
    try {
        const std::optional<DWORD> pid = peer.remote.v6 ? owner_v6(peer) : owner_v4(peer);
        // Owner 0 means none known (the System Idle Process owns no socket; Wine reports 0
        // for every row), never a process to name.
        if (!pid || *pid == 0) return identity;
        identity.pid = *pid;
        windows::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
        if (!process.get()) return identity;
        identity.executable = image_path(process.get());
        identity.user = token_user(process.get(), deadline);
    } catch (...) {
        // Out of memory: what was found so far.
    }
    return identity;
}

}  // namespace orvane::hub
