/*
 * Finds the process that owns the client end of a TCP connection. read_tcp_owner_table turns the
 * system's table for one address family into rows of a common form; owner_in_table searches such
 * rows for the peer, then opens the process found to read its image path and user SID. What cannot
 * be learned is left unset in the result instead of being raised as an error.
 */
#include "tcp_owner_table.hpp"

// winsock2 before windows.h; iphlpapi after both.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <cstring>
#include <string>

#include "service/hub/platform/windows/handle.hpp"
#include "service/hub/platform/windows/wide_text.hpp"

namespace orvane::hub::windows {

namespace {

// The table of one address family, or nothing. It can grow between the size query and the
// read; a few attempts are enough in practice.
std::optional<std::vector<unsigned char>> raw_table(ULONG family) {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    // The first pass has no buffer and only learns the size, which leaves three passes to read.
    // The extra 4096 bytes leave room for connections that appear in between: a reported 10000
    // bytes gives a buffer of 14096.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD status = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                                   TCP_TABLE_OWNER_PID_ALL, 0);
        if (status == NO_ERROR && !buffer.empty()) return buffer;
        if (status != ERROR_INSUFFICIENT_BUFFER && status != NO_ERROR) return std::nullopt;
        if (size > MAX_TCP_TABLE_BYTES) return std::nullopt;
        buffer.assign(size + 4096, 0);
        size = static_cast<DWORD>(buffer.size());
    }
    return std::nullopt;
}

// Only the low 16 bits hold the port, in network byte order; the upper half may hold anything and
// is masked off. Port 8080 (0x1F90) arrives as 0x901F.
std::uint16_t port_of(DWORD field) { return ::ntohs(static_cast<u_short>(field & 0xffff)); }

PeerEndpoint v4_endpoint(DWORD address, DWORD port) {
    PeerEndpoint end;
    std::memcpy(end.address.data(), &address, 4);
    end.port = port_of(port);
    return end;
}

PeerEndpoint v6_endpoint(const UCHAR (&address)[16], DWORD port) {
    PeerEndpoint end;
    end.v6 = true;
    std::memcpy(end.address.data(), address, 16);
    end.port = port_of(port);
    return end;
}

std::optional<std::string> image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    // Goes in as the buffer's capacity in characters and comes back as the path's length without
    // the terminator, which the resize relies on.
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
    path.resize(size);
    return wide_to_utf8(path);
}

std::optional<std::string> token_sid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The sizing call above is expected to fail, so the size it reports is tested rather than its
    // result.
    if (size == 0 || size > 64 * 1024) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    LPWSTR text = nullptr;
    // The SID pointer leads into `buffer`, which must therefore outlive this call; the text is a
    // separate block that LocalFree releases.
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
    std::optional<std::string> sid = wide_to_utf8(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

std::optional<std::vector<TcpOwnerRow>> read_tcp_owner_table(bool v6) {
    const std::optional<std::vector<unsigned char>> raw = raw_table(v6 ? AF_INET6 : AF_INET);
    if (!raw) return std::nullopt;
    // The same loop for both families: only the row type and the address form differ.
    const auto rows_of = [](const auto& table, auto endpoint) {
        std::vector<TcpOwnerRow> rows;
        rows.reserve(table.dwNumEntries);
        for (DWORD i = 0; i < table.dwNumEntries; ++i) {
            const auto& row = table.table[i];
            rows.push_back(TcpOwnerRow{endpoint(row, true), endpoint(row, false), static_cast<TcpState>(row.dwState),
                                       row.dwOwningPid});
        }
        return rows;
    };
    if (v6) {
        // The row layout follows the family raw_table was asked for, so this cast and the one
        // below must match that choice.
        return rows_of(*reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(raw->data()),
                       [](const MIB_TCP6ROW_OWNER_PID& row, bool local) {
                           return local ? v6_endpoint(row.ucLocalAddr, row.dwLocalPort)
                                        : v6_endpoint(row.ucRemoteAddr, row.dwRemotePort);
                       });
    }
    return rows_of(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(raw->data()),
                   [](const MIB_TCPROW_OWNER_PID& row, bool local) {
                       return local ? v4_endpoint(row.dwLocalAddr, row.dwLocalPort)
                                    : v4_endpoint(row.dwRemoteAddr, row.dwRemotePort);
                   });
}

SocketOwner owner_in_table(const std::optional<std::vector<TcpOwnerRow>>& table, const PeerAddress& peer) noexcept {
    SocketOwner owner;
    owner.asked = true;
    if (!table) return owner;
    const ClientEnd end = find_client_end(*table, peer);
    owner.gone = end.gone;
    if (!end.pid) return owner;
    // Stored before the process is opened, so the pid is still reported when opening is refused.
    // The path and the SID are then read independently: either may be missing while the other is
    // set.
    owner.pid = *end.pid;
    try {
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *end.pid));
        if (!process.get()) return owner;
        owner.executable = image_path(process.get());
        owner.sid = token_sid(process.get());
    } catch (...) {
        // Out of memory: what was found so far.
    }
    return owner;
}

}  // namespace orvane::hub::windows
