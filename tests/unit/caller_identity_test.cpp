// Who holds the other end of a loopback connection: the socket's owning uid and inode from
// the kernel's socket diagnostics when the request arrives, the process and executable from
// /proc later; a socket that is closing, gone, or has been replaced is never named.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "../support/client_process.hpp"
#include "../support/loopback_client.hpp"
#include "../support/peer_endpoint.hpp"
#include "service/hub/audit/caller_identity.hpp"

namespace orvane::hub {
namespace {

using orvane::testing_support::ClientProcess;
using orvane::testing_support::connect_loopback;
using orvane::testing_support::endpoint_of;

constexpr uid_t NOBODY = 65534;

// A listener on 127.0.0.1 with an ephemeral port; `connect_client` makes the client socket,
// `accept_peer` reads the accepted connection's two ends as the service would.
class Loopback {
public:
    Loopback() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t size = sizeof address_;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &size);
    }
    ~Loopback() {
        if (accepted_ >= 0) ::close(accepted_);
        ::close(listener_);
    }
    // From `port` of 127.0.0.1 when given (SO_REUSEADDR: a port just freed by a reset).
    int connect_client(std::uint16_t port = 0) const { return connect_loopback(ntohs(address_.sin_port), port); }
    PeerAddress accept_peer() {
        if (accepted_ >= 0) ::close(accepted_);
        sockaddr_in remote{}, local{};
        socklen_t size = sizeof remote;
        accepted_ = ::accept4(listener_, reinterpret_cast<sockaddr*>(&remote), &size, SOCK_CLOEXEC);
        size = sizeof local;
        ::getsockname(accepted_, reinterpret_cast<sockaddr*>(&local), &size);
        peer_ = PeerAddress{endpoint_of(remote), endpoint_of(local)};
        return peer_;
    }
    const PeerAddress& last_peer() const { return peer_; }
    // The service's end of the last accepted connection.
    int accepted() const { return accepted_; }

private:
    int listener_ = -1;
    int accepted_ = -1;
    sockaddr_in address_{};
    PeerAddress peer_{};
};

std::uint64_t inode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
}

// A budget that a loaded test machine cannot run out of.
const CallerLookupLimits GENEROUS{1000000, std::chrono::seconds(10)};

// Both steps at once, as for a request whose work begins at once.
CallerIdentity identify_now(const PeerAddress& peer, const CallerLookupLimits& limits = GENEROUS) {
    return identify_caller(peer, socket_owner(peer), limits);
}

// A client process connected to `loopback` (as `uid` when given) that waits for the test's
// word: 'c' closes the socket and waits again, anything else (or the test going) ends it.
std::unique_ptr<ClientProcess> connected_client(const Loopback& loopback, std::optional<uid_t> uid = std::nullopt) {
    auto client = std::make_unique<ClientProcess>(uid, [&](ClientProcess::Channel& parent) {
        const int fd = loopback.connect_client();
        parent.say(fd >= 0 ? 'y' : 'n');
        if (parent.hear() != 'c') return;
        ::close(fd);
        parent.say('c');
        parent.hear();
    });
    return client->hear() == 'y' ? std::move(client) : nullptr;
}

bool root() { return ::geteuid() == 0; }

TEST(CallerIdentity, FindsTheSocketOwnerProcessAndExecutable) {
    Loopback loopback;
    const int client = loopback.connect_client();
    ASSERT_GE(client, 0);
    const PeerAddress peer = loopback.accept_peer();

    const SocketOwner owner = socket_owner(peer);
    EXPECT_TRUE(owner.asked);
    EXPECT_EQ(owner.uid, ::geteuid());
    EXPECT_EQ(owner.inode, inode_of(client));
    const CallerIdentity found = identify_caller(peer, owner, GENEROUS);
    EXPECT_EQ(found.uid, ::geteuid());
    EXPECT_EQ(found.socket_inode, inode_of(client));
    EXPECT_EQ(found.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(found.executable, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(found.user);

    // Without budget for the /proc walk, the kernel's answer alone.
    const CallerIdentity socket_only = identify_caller(peer, owner, {0, std::chrono::seconds(10)});
    EXPECT_EQ(socket_only.uid, ::geteuid());
    EXPECT_EQ(socket_only.socket_inode, inode_of(client));
    EXPECT_FALSE(socket_only.pid);
    ::close(client);
}

TEST(CallerIdentity, IsUnknownForAConnectionThatDoesNotExistOrWasNotAsked) {
    Loopback loopback;
    const int client = loopback.connect_client();
    PeerAddress peer = loopback.accept_peer();
    EXPECT_FALSE(identify_caller(peer, SocketOwner{}, GENEROUS).known()) << "the 4-tuple is not asked again later";
    EXPECT_FALSE(socket_owner(std::nullopt).uid);
    // The service's own end of the connection is no client: the tuple is matched exactly.
    std::swap(peer.remote, peer.local);
    peer.remote.port ^= 1;
    EXPECT_FALSE(identify_now(peer).known());
    ::close(client);
}

TEST(CallerIdentity, NamesAnotherUsersSocketAndProcess) {
    if (!root()) GTEST_SKIP() << "needs root to switch to another user";
    Loopback loopback;
    const auto client = connected_client(loopback, NOBODY);
    ASSERT_TRUE(client);
    const CallerIdentity found = identify_now(loopback.accept_peer());
    EXPECT_EQ(found.uid, NOBODY);
    EXPECT_EQ(found.pid, static_cast<std::uint64_t>(client->pid()));
}

// A client that closed its socket (it lingers without a file, and the kernel reports uid 0
// for it) is unknown, never root.
TEST(CallerIdentity, IsUnknownForASocketThatIsClosing) {
    if (!root()) GTEST_SKIP() << "needs root to switch to another user";
    Loopback loopback;
    const auto client = connected_client(loopback, NOBODY);
    ASSERT_TRUE(client);
    const PeerAddress peer = loopback.accept_peer();
    client->say('c');
    ASSERT_EQ(client->hear(), 'c');
    const SocketOwner owner = socket_owner(peer);
    EXPECT_FALSE(owner.uid);
    EXPECT_FALSE(owner.inode);
    EXPECT_FALSE(identify_caller(peer, owner, GENEROUS).known());
}

// After a reset, another user's new connection from the same port has the same 4-tuple: the
// owner taken when the first request arrived still names the first client, and the /proc walk
// does not find the second one's process.
TEST(CallerIdentity, OwnerTakenOnArrivalIsNotTheNextUserOnTheSamePort) {
    if (!root()) GTEST_SKIP() << "needs root to switch to another user";
    Loopback loopback;
    const int first = loopback.connect_client();
    ASSERT_GE(first, 0);
    const PeerAddress peer = loopback.accept_peer();
    const SocketOwner owner = socket_owner(peer);
    ASSERT_EQ(owner.uid, ::geteuid());

    const linger reset{1, 0};
    ::setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(first);
    ClientProcess second(NOBODY, [&](ClientProcess::Channel& parent) {
        parent.say(loopback.connect_client(peer.remote.port) >= 0 ? 'y' : 'n');
        parent.hear();
    });
    ASSERT_EQ(second.hear(), 'y');
    // The old connection's end, reset, is still the service's: asked with it, the socket that
    // now has the 4-tuple is not this connection's.
    const int reset_end = ::dup(loopback.accepted());
    ASSERT_EQ(loopback.accept_peer(), peer) << "the second connection has another 4-tuple";
    ASSERT_EQ(socket_owner(peer).uid, NOBODY) << "unchecked, the 4-tuple names the next user";
    const SocketOwner asked_late = socket_owner(peer, reset_end);
    ::close(reset_end);
    EXPECT_TRUE(asked_late.gone);
    EXPECT_FALSE(asked_late.uid);
    EXPECT_TRUE(socket_owner(peer, loopback.accepted()).uid) << "the new connection's own end names its client";

    const CallerIdentity found = identify_caller(peer, owner, GENEROUS);
    EXPECT_EQ(found.uid, ::geteuid());
    EXPECT_EQ(found.socket_inode, owner.inode);
    EXPECT_NE(found.pid, static_cast<std::uint64_t>(second.pid()));
}

// The client's socket when the request is handled: established or half closed (named: it
// still reads the reply), or closed or reset (gone: its request must do nothing). Only a kernel that cannot be asked leaves a
// caller unknown without `gone`.
TEST(CallerIdentity, ClientThatHasGoneIsGoneNeverUnknown) {
    enum class Client { Open, ShutWrite, Closed, Reset };
    const struct {
        const char* name;
        Client client;
        bool gone;
    } cases[] = {
        {"open", Client::Open, false},
        {"half closed (FIN, socket kept)", Client::ShutWrite, false},
        {"closed (FIN)", Client::Closed, true},
        {"reset", Client::Reset, true},
    };
    for (const auto& c : cases) {
        Loopback loopback;
        const int client = loopback.connect_client();
        ASSERT_GE(client, 0);
        const PeerAddress peer = loopback.accept_peer();
        int open_client = client;
        if (c.client == Client::ShutWrite) ::shutdown(client, SHUT_WR);
        if (c.client == Client::Reset) {
            const linger reset{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        if (c.client == Client::Closed || c.client == Client::Reset) {
            ::close(client);
            open_client = -1;
        }
        // What the client did reaches the service's end before the lookup (loopback: at once).
        char byte;
        if (c.client != Client::Open) ::recv(loopback.accepted(), &byte, 1, MSG_PEEK);
        const SocketOwner owner = socket_owner(peer, loopback.accepted());
        EXPECT_EQ(owner.gone, c.gone) << c.name;
        EXPECT_EQ(owner.lookup_error, 0) << c.name;
        EXPECT_EQ(owner.uid.has_value(), !c.gone) << c.name;
        EXPECT_EQ(owner.account.has_value(), !c.gone) << c.name;
        if (open_client >= 0) ::close(open_client);
    }
}

// The lookup tries the process it found last before walking /proc; a process that is still
// alive but does not hold the new connection must not be named for it.
TEST(CallerIdentity, NamesTheHolderAfterAnotherProcessWasFound) {
    Loopback first, second;
    const auto child = connected_client(first);
    ASSERT_TRUE(child);
    const PeerAddress by_child_peer = first.accept_peer();
    const SocketOwner by_child_owner = socket_owner(by_child_peer);
    const CallerIdentity by_child = identify_caller(by_child_peer, by_child_owner, GENEROUS);

    const int client = second.connect_client();
    ASSERT_GE(client, 0);
    const CallerIdentity by_self = identify_now(second.accept_peer());
    const CallerIdentity by_child_again = identify_caller(by_child_peer, by_child_owner, GENEROUS);
    ::close(client);
    EXPECT_EQ(by_child.pid, static_cast<std::uint64_t>(child->pid()));
    EXPECT_EQ(by_self.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(by_child_again.pid, static_cast<std::uint64_t>(child->pid()));
}

}  // namespace
}  // namespace orvane::hub
