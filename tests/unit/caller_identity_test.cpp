// Who holds the other end of a loopback connection: the socket's owning uid and inode from
// the kernel's socket diagnostics, the process and executable from /proc.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../support/peer_endpoint.hpp"
#include "service/hub/audit/caller_identity.hpp"

namespace orvane::hub {
namespace {

using orvane::testing_support::endpoint_of;

// A listener on 127.0.0.1 with an ephemeral port; `connect_from` makes the client socket,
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
    int connect_client() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) return -1;
        return fd;
    }
    PeerAddress accept_peer() {
        sockaddr_in remote{}, local{};
        socklen_t size = sizeof remote;
        accepted_ = ::accept4(listener_, reinterpret_cast<sockaddr*>(&remote), &size, SOCK_CLOEXEC);
        size = sizeof local;
        ::getsockname(accepted_, reinterpret_cast<sockaddr*>(&local), &size);
        peer_ = PeerAddress{endpoint_of(remote), endpoint_of(local)};
        return peer_;
    }
    const PeerAddress& last_peer() const { return peer_; }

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

TEST(CallerIdentity, FindsTheSocketOwnerProcessAndExecutable) {
    Loopback loopback;
    const int client = loopback.connect_client();
    ASSERT_GE(client, 0);
    const PeerAddress peer = loopback.accept_peer();

    const CallerIdentity found = identify_caller(peer, GENEROUS);
    EXPECT_EQ(found.uid, ::geteuid());
    EXPECT_EQ(found.socket_inode, inode_of(client));
    EXPECT_EQ(found.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(found.executable, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(found.user);

    // Without budget for the /proc walk, the kernel's answer alone.
    const CallerIdentity socket_only = identify_caller(peer, {0, std::chrono::seconds(10)});
    EXPECT_EQ(socket_only.uid, ::geteuid());
    EXPECT_EQ(socket_only.socket_inode, inode_of(client));
    EXPECT_FALSE(socket_only.pid);
    ::close(client);
}

TEST(CallerIdentity, IsUnknownForAConnectionThatDoesNotExist) {
    Loopback loopback;
    const int client = loopback.connect_client();
    PeerAddress peer = loopback.accept_peer();
    // The service's own end of the connection is no client: the tuple is matched exactly.
    std::swap(peer.remote, peer.local);
    peer.remote.port ^= 1;
    EXPECT_FALSE(identify_caller(peer, GENEROUS).known());
    ::close(client);
}

TEST(CallerIdentity, NamesAnotherUsersSocketAndProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    constexpr uid_t NOBODY = 65534;
    Loopback loopback;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The socket is made after the switch, so the kernel records the other user as its owner.
        if (::setresgid(NOBODY, NOBODY, NOBODY) != 0 || ::setresuid(NOBODY, NOBODY, NOBODY) != 0) ::_exit(2);
        const int fd = loopback.connect_client();
        char byte = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    const PeerAddress peer = loopback.accept_peer();

    const CallerIdentity found = identify_caller(peer, GENEROUS);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(found.uid, NOBODY);
    EXPECT_EQ(found.pid, static_cast<std::uint64_t>(child));
}

// The lookup tries the process it found last before walking /proc; a process that is still
// alive but does not hold the new connection must not be named for it.
TEST(CallerIdentity, NamesTheHolderAfterAnotherProcessWasFound) {
    Loopback first, second;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = first.connect_client();
        char byte = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    const CallerIdentity by_child = identify_caller(first.accept_peer(), GENEROUS);

    const int client = second.connect_client();
    ASSERT_GE(client, 0);
    const CallerIdentity by_self = identify_caller(second.accept_peer(), GENEROUS);
    const CallerIdentity by_child_again = identify_caller(first.last_peer(), GENEROUS);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(client);
    EXPECT_EQ(by_child.pid, static_cast<std::uint64_t>(child));
    EXPECT_EQ(by_self.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(by_child_again.pid, static_cast<std::uint64_t>(child));
}

}  // namespace
}  // namespace orvane::hub
