// The caller of a loopback connection on Linux: the kernel's socket diagnostics give the
// client socket's owner uid and inode for the exact 4-tuple, and that uid's account is the
// caller; a bounded walk over
// /proc/<pid>/fd finds a process holding that socket, and /proc/<pid>/exe its executable.
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/platform/posix/caller_account.hpp"
#include "service/hub/platform/posix/unique_fd.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service/hub/ascii.hpp"

namespace orvane::hub {

namespace {

using Clock = std::chrono::steady_clock;

void copy_address(__be32 (&to)[4], const PeerEndpoint& from) {
    std::memcpy(to, from.address.data(), from.v6 ? 16 : 4);
}

bool same_address(const __be32 (&kernel)[4], const PeerEndpoint& expected) {
    return std::memcmp(kernel, expected.address.data(), expected.v6 ? 16 : 4) == 0;
}

// The TCP state of the service's own end of the connection, or -1 when it cannot be read.
int own_state(std::intptr_t own_socket) {
    if (own_socket < 0) return -1;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(own_socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_state;
}

SocketOwner unavailable(int error) {
    SocketOwner owner;
    owner.asked = true;
    owner.lookup_error = error != 0 ? error : EIO;
    return owner;
}

SocketOwner gone() {
    SocketOwner owner;
    owner.asked = true;
    owner.gone = true;
    return owner;
}

// One SOCK_DIAG_BY_FAMILY request without NLM_F_DUMP: the kernel looks up the one socket
// whose local end is the client's and whose remote end is the service's, and answers within
// the send call, so the receive does not wait. The client's socket must be established, with
// exactly that 4-tuple and a file (inode 0: it is closing, and reports uid 0 whoever owned it),
// or half-closed (shut down for sending only, it still reads); anything else means the client
// has gone. The service's end is read after the answer: while
// it is established, no other connection can hold the same 4-tuple, so an answer found before
// that was this connection's; a reset end (closed) lets the next user of the client's port in.
SocketOwner ask_kernel(const PeerAddress& peer, std::intptr_t own_socket) {
    posix::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return unavailable(errno);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = peer.remote.v6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(peer.remote.port);
    message.request.id.idiag_dport = htons(peer.local.port);
    copy_address(message.request.id.idiag_src, peer.remote);
    copy_address(message.request.id.idiag_dst, peer.local);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return unavailable(errno);

    alignas(nlmsghdr) unsigned char buffer[8192];
    ssize_t n;
    do {
        n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return unavailable(errno);
    if (n == 0) return unavailable(EIO);
    std::size_t left = static_cast<std::size_t>(n);
    const inet_diag_msg* found = nullptr;
    bool not_found = false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return unavailable(EIO);
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            if (error != ENOENT) return unavailable(error);
            not_found = true;
            break;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return unavailable(EIO);
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return unavailable(EIO);
        if (found) return gone();  // more than one answer: not this connection's for sure
        found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    }
    const int own = own_state(own_socket);
    if (not_found || !found) {
        // The kernel answers "no such socket" also when it has no diagnostics for TCP (the
        // module is missing): while the service's end is established the client's socket
        // exists, so then the lookup could not be made.
        if (own == TCP_ESTABLISHED) return unavailable(ENOENT);
        return gone();
    }
    // A client that only shut down its sending side (its socket in FIN_WAIT, still held by its
    // process, so with a file) still reads the reply, and the service's end is then in
    // CLOSE_WAIT: both are this connection, open for the answer. A client that closed its
    // socket leaves it without a file (inode 0); a reset leaves the service's end closed.
    if (own_socket >= 0 && own != TCP_ESTABLISHED && own != TCP_CLOSE_WAIT) return gone();
    const inet_diag_sockid& id = found->id;
    const bool open_for_reply = found->idiag_state == TCP_ESTABLISHED || found->idiag_state == TCP_FIN_WAIT1 ||
                                found->idiag_state == TCP_FIN_WAIT2;
    if (found->idiag_inode == 0 || !open_for_reply) return gone();
    if (ntohs(id.idiag_sport) != peer.remote.port || ntohs(id.idiag_dport) != peer.local.port ||
        !same_address(id.idiag_src, peer.remote) || !same_address(id.idiag_dst, peer.local))
        return gone();
    SocketOwner owner;
    owner.asked = true;
    owner.uid = found->idiag_uid;
    owner.inode = found->idiag_inode;
    return owner;
}

bool all_digits(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (!is_digit(*name)) return false;
    return true;
}

// The names in a directory opened here, read straight with getdents64: fdopendir would first
// stat the descriptor and read and set its flags, three system calls per directory that a
// lookup (one or two directories on its usual path) does not need.
class EntryNames {
public:
    explicit EntryNames(int dir_fd) : fd_(dir_fd) {}
    EntryNames(const EntryNames&) = delete;
    EntryNames& operator=(const EntryNames&) = delete;

    // The next name, "." and ".." included; nullptr at the end or on a read error.
    const char* next() {
        while (pos_ >= len_) {
            const ssize_t n = ::getdents64(fd_, buffer_, sizeof buffer_);
            if (n <= 0) return nullptr;
            len_ = static_cast<std::size_t>(n);
            pos_ = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + pos_);
        pos_ += entry->d_reclen;
        return entry->d_name;
    }

private:
    int fd_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    alignas(dirent64) char buffer_[4096];
};

struct Scan {
    std::string wanted;  // "socket:[<inode>]"
    std::size_t entries_left;
    Clock::time_point deadline;

    bool spent() { return entries_left == 0 || Clock::now() >= deadline; }

    // Whether process `pid` holds the socket.
    bool holds(int proc_fd, const char* pid) {
        const std::string fd_dir = std::string(pid) + "/fd";
        posix::UniqueFd dir(::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) return false;
        EntryNames names(dir.get());
        bool found = false;
        char target[64];
        while (!found && !spent()) {
            const char* name = names.next();
            if (!name) break;
            if (name[0] == '.') continue;
            --entries_left;
            const ssize_t len = ::readlinkat(dir.get(), name, target, sizeof target);
            found = len == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0;
        }
        return found;
    }
};

std::optional<std::string> executable_of(int proc_fd, const std::string& pid) {
    std::string path(4096, '\0');
    const ssize_t len = ::readlinkat(proc_fd, (pid + "/exe").c_str(), path.data(), path.size());
    if (len <= 0) return std::nullopt;
    path.resize(static_cast<std::size_t>(len));
    return path;
}

// The process found last time. A client that starts and stops a program usually asks again
// from the same process, over the same or a new connection, so it is tried before any walk; a
// hint that no longer holds the socket costs one process's fd listing.
std::atomic<std::uint64_t> last_holder{0};

// The processes to walk: the socket owner's first (where the holder nearly always is), then the
// rest, each newest (highest pid) first, since a caller is more often a program just started
// than one of the machine's long-running ones. At most `cap` pids are listed.
std::vector<std::uint64_t> walk_order(std::uint32_t owner_uid, int proc_fd, std::size_t cap,
                                      Clock::time_point deadline) {
    std::vector<std::uint64_t> owners, others;
    posix::UniqueFd listing(::openat(proc_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) return owners;
    EntryNames names(listing.get());
    while (owners.size() + others.size() < cap && Clock::now() < deadline) {
        const char* name = names.next();
        if (!name) break;
        if (!all_digits(name)) continue;
        struct stat st {};
        if (::fstatat(proc_fd, name, &st, 0) != 0) continue;
        (st.st_uid == owner_uid ? owners : others).push_back(std::strtoull(name, nullptr, 10));
    }
    std::sort(owners.rbegin(), owners.rend());
    std::sort(others.rbegin(), others.rend());
    owners.insert(owners.end(), others.begin(), others.end());
    return owners;
}

// A process holding socket `inode`, while the budget lasts.
std::optional<std::uint64_t> holder_of(std::uint32_t owner_uid, std::uint64_t inode, const CallerLookupLimits& limits,
                                       Clock::time_point deadline, int proc_fd) {
    Scan scan{"socket:[" + std::to_string(inode) + "]", limits.max_fd_entries, deadline};
    const std::uint64_t hint = last_holder.load(std::memory_order_relaxed);
    if (hint != 0 && !scan.spent() && scan.holds(proc_fd, std::to_string(hint).c_str())) return hint;
    for (const std::uint64_t pid : walk_order(owner_uid, proc_fd, limits.max_fd_entries, deadline)) {
        if (scan.spent()) break;
        if (pid == hint) continue;
        if (scan.holds(proc_fd, std::to_string(pid).c_str())) {
            last_holder.store(pid, std::memory_order_relaxed);
            return pid;
        }
    }
    return std::nullopt;
}

}  // namespace

SocketOwner socket_owner(const std::optional<PeerAddress>& peer, std::intptr_t own_socket) noexcept {
    if (!peer) {
        SocketOwner none;
        none.asked = true;
        return none;
    }
    SocketOwner owner = ask_kernel(*peer, own_socket);
    try {
        if (owner.uid) owner.account = system_accounts().account_of(*owner.uid);
    } catch (...) {
        // Out of memory: the uid counts as no account's, which shares one turn and one folding.
    }
    return owner;
}

CallerIdentity identify_caller(const PeerAddress& /*peer*/, const SocketOwner& owner, const CallerLookupLimits& limits) {
    CallerIdentity identity;
    // Only what the kernel said on arrival counts: asking by the 4-tuple now could find the
    // closing socket or another user's new connection on the same ports.
    if (!owner.uid || !owner.inode) return identity;
    identity.uid = owner.account;
    if (owner.account != owner.uid) identity.socket_uid = owner.uid;
    identity.socket_inode = owner.inode;
    try {
        const Clock::time_point deadline = Clock::now() + limits.budget;
        posix::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (proc.get() < 0) return identity;
        // The inode is unique among open sockets: a process holding it now holds the socket the
        // request came on (or a descriptor passed on from it).
        if (const std::optional<std::uint64_t> pid = holder_of(*owner.uid, *owner.inode, limits, deadline, proc.get())) {
            identity.pid = *pid;
            identity.executable = executable_of(proc.get(), std::to_string(*pid));
        }
    } catch (...) {
        // Out of memory: what was found so far.
    }
    return identity;
}

}  // namespace orvane::hub
