// Who a start is recorded for, and how callers share the start workers, in process: the real
// sessions and lanes on 127.0.0.1:47890 and the real start handler (its refusals are what is
// recorded here), held at a gate before the handler runs so that a client can leave, or
// another take its place, while its start waits. Clients of another user run in processes of
// their own.
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/client_process.hpp"
#include "../support/eventually.hpp"
#include "../support/gate.hpp"
#include "../support/in_process_listener.hpp"
#include "../support/loopback_client.hpp"
#include "../support/test_files.hpp"
#include "http_client.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/control/net/serve_hub.hpp"
#include "service/hub/routes/start_route.hpp"
#include "service_process.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using hub::net::BlockingWork;
using hub::net::WorkLane;
using orvane::testing_support::ClientProcess;
using orvane::testing_support::connect_loopback;
using orvane::testing_support::eventually;
using orvane::testing_support::Gate;
using orvane::testing_support::InProcessListener;
using orvane::testing_support::TempDir;
using orvane::testing_support::write_file;

constexpr uid_t NOBODY = 65534;

// A start of a file that does not exist, named after `label`: refused, and recorded.
std::string start_bytes(const std::string& label) {
    const std::string body = R"({"path":"/nonexistent/)" + label + R"(","arg":"x"})";
    return "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A connection to the service from `port` of 127.0.0.1 (0: any), or -1.
int connect_from(std::uint16_t port) { return connect_loopback(47890, port); }

std::uint16_t local_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// The kernel's view of the TCP socket whose local end is `from` and remote end `to`, if any.
std::optional<inet_diag_msg> kernel_socket(const hub::PeerEndpoint& from, const hub::PeerEndpoint& to) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(from.port);
    message.request.id.idiag_dport = htons(to.port);
    std::memcpy(message.request.id.idiag_src, from.address.data(), 4);
    std::memcpy(message.request.id.idiag_dst, to.address.data(), 4);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<inet_diag_msg> found;
    alignas(nlmsghdr) unsigned char buffer[8192];
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
            found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    }
    ::close(fd);
    return found;
}

// Whether the kernel reports the client end of `peer` as closing (FIN-WAIT-2) with uid 0.
bool closing_with_uid_0(const hub::PeerAddress& peer) {
    constexpr int FIN_WAIT_2 = 5;
    const std::optional<inet_diag_msg> found = kernel_socket(peer.remote, peer.local);
    return found && found->idiag_state == FIN_WAIT_2 && found->idiag_uid == 0;
}

class CapturingSink final : public hub::AuditSink {
public:
    void write(const hub::AuditRecord& record) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.push_back(record.text());
    }
    // The record of the start named `label`, once written.
    std::optional<std::string> record_of(const std::string& label) {
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find("path=/nonexistent/" + label + " ") != std::string::npos) return line;
        return std::nullopt;
    }
    // Every record holding `text`.
    std::vector<std::string> records_with(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CallersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make requests as another user";
        hub::use_audit_sink(&sink_);
    }

    void serve(unsigned workers) {
        work_ = std::make_unique<BlockingWork>(hub::net::BlockingWorkLimits{workers, 4, 4});
        listener_.start([this](hub::net::Socket socket) { hub::serve_connection(std::move(socket), handlers_, *work_); });
    }

    void TearDown() override {
        gate_.open();
        listener_.stop();
        if (work_) work_->join();
        hub::use_audit_sink(nullptr);
    }

    // A start from this process (root), sent on a connection of its own; its descriptor.
    int send_start(const std::string& label) {
        const int fd = connect_from(0);
        if (fd >= 0 && !send_all(fd, start_bytes(label))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string record_after_gate(const std::string& label) {
        gate_.open();
        EXPECT_TRUE(eventually([&] { return sink_.record_of(label).has_value(); })) << label << " was not recorded";
        return sink_.record_of(label).value_or("");
    }

    PortLock lock_;
    Gate gate_;
    CapturingSink sink_;
    const hub::AllowedProgram allowed_{"0000000000000000000000000000000000000000000000000000000000000000", 1};
    const hub::RouteHandlers handlers_{
        .ping_text = std::string(64, '0'),
        .start = [this](const hub::StartParams& params, const std::optional<hub::PeerAddress>& peer,
               const hub::SocketOwner& owner) {
            gate_.enter(params.path.substr(params.path.rfind('/') + 1));
            return hub::start_program(params, allowed_, peer, owner);
        },
        .stop = [this](const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) {
            gate_.enter("stop");
            return std::string();
        },
        .logs = [] { return std::make_shared<const std::string>(); },
    };
    std::unique_ptr<BlockingWork> work_;
    InProcessListener listener_;
};

// Another user sends a start and one byte more (so the connection is not watched for its
// end) and closes while the start waits for the worker. By the time the work begins, the
// client's socket is closing and the kernel reports uid 0 for it: the record names the user
// who sent the request, or no one, never root.
TEST_F(CallersTest, ClientThatClosedWhileQueuedIsNotRecordedAsRoot) {
    serve(1);
    const int hold = send_start("hold");
    ASSERT_GE(hold, 0);
    ASSERT_TRUE(gate_.wait_began(1));

    ClientProcess client(NOBODY, [](ClientProcess::Channel& parent) {
        const int fd = connect_from(0);
        parent.say(fd >= 0 && send_all(fd, start_bytes("closed") + "X") ? 'y' : 'n');
        const std::uint16_t port = local_port(fd);
        parent.say(static_cast<char>(port >> 8));
        parent.say(static_cast<char>(port & 0xff));
        parent.hear();
        ::close(fd);
        parent.say('c');
        parent.hear();
    });
    ASSERT_EQ(client.hear(), 'y');
    hub::PeerAddress peer;
    peer.remote.address = {127, 0, 0, 1};
    peer.remote.port = static_cast<std::uint16_t>(static_cast<unsigned char>(client.hear()) << 8);
    peer.remote.port |= static_cast<unsigned char>(client.hear());
    peer.local.address = {127, 0, 0, 1};
    peer.local.port = 47890;
    ASSERT_TRUE(eventually([&] { return work_->waiting(WorkLane::Start) == 1; }));
    client.say('c');
    ASSERT_EQ(client.hear(), 'c');
    // Until the closed socket has become a time-wait entry (in FIN-WAIT-2), as it soon does:
    // the kernel then reports it with uid 0.
    ASSERT_TRUE(eventually([&] { return closing_with_uid_0(peer); }));

    const std::string record = record_after_gate("closed");
    EXPECT_EQ(record.find("caller_uid=0 "), std::string::npos) << record;
    EXPECT_TRUE(record.find("caller_uid=65534 ") != std::string::npos || record.find("caller=unknown") != std::string::npos)
        << record;
    ::close(hold);
}

// A client's start begins, the client resets, and another user connects from the same port:
// the same 4-tuple, another socket. The start is recorded for its own sender.
TEST_F(CallersTest, UserOnTheSamePortAfterAResetIsNotTheCaller) {
    serve(1);
    const int first = send_start("first");
    ASSERT_GE(first, 0);
    ASSERT_TRUE(gate_.wait_began(1));
    const std::uint16_t port = local_port(first);
    const linger reset{1, 0};
    ::setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(first);

    ClientProcess second(NOBODY, [port](ClientProcess::Channel& parent) {
        parent.say(connect_from(port) >= 0 ? 'y' : 'n');
        parent.hear();
    });
    ASSERT_EQ(second.hear(), 'y');

    const std::string record = record_after_gate("first");
    EXPECT_EQ(record.find("caller_uid=65534"), std::string::npos) << record;
    EXPECT_NE(record.find("caller_uid=0 "), std::string::npos) << record;
    EXPECT_EQ(record.find("caller_pid=" + std::to_string(second.pid())), std::string::npos) << record;
}

// One user's second start waits behind its first, which holds a worker at the gate; another
// user's start takes the other worker at once instead of waiting behind both.
TEST_F(CallersTest, SecondStartOfOneUserDoesNotDelayAnotherUser) {
    serve(2);
    const int first = send_start("root-1");
    ASSERT_GE(first, 0);
    ASSERT_TRUE(gate_.wait_began(1));
    const int second = send_start("root-2");
    ASSERT_GE(second, 0);
    ASSERT_TRUE(eventually([&] { return work_->waiting(WorkLane::Start) == 1; }))
        << "the second start of the same user took a worker";

    ClientProcess other(NOBODY, [](ClientProcess::Channel& parent) {
        const int fd = connect_from(0);
        const bool sent = fd >= 0 && send_all(fd, start_bytes("nobody"));
        const std::string reply = sent ? read_for(fd, 10s, "allows execution") : std::string();
        parent.say(reply.rfind("HTTP/1.1 200", 0) == 0 ? 'r' : 'n');
        parent.hear();
    });
    ASSERT_TRUE(gate_.wait_began(2));
    EXPECT_EQ(gate_.began(), (std::set<std::string>{"root-1", "nobody"}));

    gate_.open();
    EXPECT_EQ(other.hear(), 'r');
    // The waiting start was not refused: it ran after the first.
    for (const int fd : {first, second}) {
        EXPECT_EQ(read_for(fd, 10s, "allows execution").rfind("HTTP/1.1 200", 0), 0u);
        ::close(fd);
    }
    EXPECT_EQ(gate_.began(), (std::set<std::string>{"root-1", "root-2", "nobody"}));
}

// One user's stops wait behind its stop that runs, without taking the stop lane's waiting
// places, so another user's stop is still queued rather than refused.
TEST_F(CallersTest, StopsOfOneUserDoNotFillTheLaneForAnother) {
    serve(1);
    std::vector<int> own;
    for (int i = 0; i < 5; ++i) {  // one running at the gate, then as many behind as the lane has places
        own.push_back(connect_from(0));
        ASSERT_GE(own.back(), 0);
        ASSERT_TRUE(send_all(own.back(), "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n"));
        if (i == 0) {
            ASSERT_TRUE(gate_.wait_began(1));
        }
    }
    ASSERT_TRUE(eventually([&] { return work_->waiting(WorkLane::Stop) == 4; }));

    ClientProcess other(NOBODY, [](ClientProcess::Channel& parent) {
        const int fd = connect_from(0);
        const bool sent =
            fd >= 0 && send_all(fd, "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n");
        parent.say(sent ? 'y' : 'n');
        const std::string reply = read_for(fd, 10s, "\r\n\r\n");
        parent.say(reply.rfind("HTTP/1.1 200", 0) == 0 ? '2' : reply.rfind("HTTP/1.1 503", 0) == 0 ? '5' : 'n');
        parent.hear();
    });
    ASSERT_EQ(other.hear(), 'y');
    EXPECT_TRUE(eventually([&] { return work_->waiting(WorkLane::Stop) == 5; })) << "the other user's stop was not queued";
    gate_.open();
    EXPECT_EQ(other.hear(), '2') << "2: answered 200 after its turn; 5: refused as if the lane were full";
    for (const int fd : own) {
        EXPECT_EQ(read_for(fd, 10s, "\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
        ::close(fd);
    }
}

// A user with a subordinate uid range maps it in a user namespace of its own and hands each of
// its sockets to another uid of the range. It is still one caller: its starts take one turn,
// its refusals are folded as one caller's, and every record names its own uid (and the uid
// each socket showed).
class SubordinateCallerTest : public CallersTest {
protected:
    static constexpr std::uint32_t RANGE_FIRST = 300000;
    static constexpr int SOCKETS = 14;

    void SetUp() override {
        CallersTest::SetUp();
        if (IsSkipped()) return;
        // /etc/subuid is replaced in a mount namespace of this test process alone (ctest runs
        // each test in a process of its own); still single-threaded here, as unshare needs.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
        if (::access("/etc/subuid", F_OK) != 0) GTEST_SKIP() << "no /etc/subuid to stand in for";
        write_file(dir_ / "subuid", "nobody:" + std::to_string(RANGE_FIRST) + ":" + std::to_string(SOCKETS) + "\n");
        if (::mount((dir_ / "subuid").c_str(), "/etc/subuid", nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot bind a test /etc/subuid: " << std::strerror(errno);
    }

    // Maps uid 0 of the client's new user namespace to nobody and 1..SOCKETS to the range, as
    // newuidmap would for nobody; false when the kernel refuses.
    static bool map_range(pid_t client) {
        const std::string uid_map =
            "0 " + std::to_string(NOBODY) + " 1\n1 " + std::to_string(RANGE_FIRST) + " " + std::to_string(SOCKETS) + "\n";
        const std::string gid_map = "0 " + std::to_string(NOBODY) + " 1\n";
        const auto put = [&](const std::string& file, const std::string& text) {
            const int fd = ::open(("/proc/" + std::to_string(client) + "/" + file).c_str(), O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return written;
        };
        return put("uid_map", uid_map) && put("gid_map", gid_map);
    }

    TempDir dir_;
};

TEST_F(SubordinateCallerTest, SocketsOfManySubordinateUidsAreOneCaller) {
    serve(2);
    // The client: nobody, in a user namespace of its own, one socket per uid of its range.
    ClientProcess client(NOBODY, [](ClientProcess::Channel& parent) {
        if (::unshare(CLONE_NEWUSER) != 0) return parent.say('u');
        parent.say('m');
        if (parent.hear() != 'm') return;
        std::vector<int> fds;
        for (int i = 1; i <= SOCKETS; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::fchown(fd, static_cast<uid_t>(i), static_cast<gid_t>(-1)) != 0) return parent.say('o');
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(47890);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return parent.say('c');
            fds.push_back(fd);
        }
        parent.say('y');
        // Two starts at once, from two of the uids: they take one turn.
        for (int i = 0; i < 2; ++i) {
            if (parent.hear() != 's') return;
            parent.say(send_all(fds[i], start_bytes("sub-" + std::to_string(i))) ? 'k' : 'n');
        }
        if (parent.hear() != 'r') return;
        bool answered = true;
        for (int i = 0; i < 2; ++i)
            answered = answered && read_for(fds[i], 10s, "allows execution").rfind("HTTP/1.1 200", 0) == 0;
        // Then one after another from each of the others: refused, and folded as one caller's.
        for (int i = 2; i < SOCKETS; ++i) {
            answered = answered && send_all(fds[i], start_bytes("sub-" + std::to_string(i))) &&
                       read_for(fds[i], 10s, "allows execution").rfind("HTTP/1.1 200", 0) == 0;
        }
        parent.say(answered ? 'd' : 'n');
        parent.hear();
    });
    const char made = client.hear();
    if (made == 'u') GTEST_SKIP() << "this kernel does not let an unprivileged user make a user namespace";
    ASSERT_EQ(made, 'm');
    ASSERT_TRUE(map_range(client.pid())) << std::strerror(errno);
    client.say('m');
    ASSERT_EQ(client.hear(), 'y') << "o: fchown to a uid of the range refused; c: connect failed";

    client.say('s');
    ASSERT_EQ(client.hear(), 'k');
    ASSERT_TRUE(gate_.wait_began(1));
    client.say('s');
    ASSERT_EQ(client.hear(), 'k');
    ASSERT_TRUE(eventually([&] { return work_->waiting(WorkLane::Start) == 1; }));
    // Another user's start takes the second worker: the second subordinate uid did not.
    const int root_start = send_start("root");
    ASSERT_GE(root_start, 0);
    ASSERT_TRUE(gate_.wait_began(2));
    EXPECT_EQ(gate_.began(), (std::set<std::string>{"sub-0", "root"}));

    gate_.open();
    client.say('r');
    ASSERT_EQ(client.hear(), 'd');
    ::close(root_start);

    // 14 refusals of one caller: the first 10 written, each naming nobody and its socket's uid.
    const std::vector<std::string> written = sink_.records_with("path=/nonexistent/sub-");
    EXPECT_EQ(written.size(), 10u);
    std::set<std::string> socket_uids;
    for (const std::string& record : written) {
        const std::size_t at = record.find("caller_uid=65534 caller_socket_uid=");
        ASSERT_NE(at, std::string::npos) << record;
        const unsigned long socket_uid = std::stoul(record.substr(at + std::strlen("caller_uid=65534 caller_socket_uid=")));
        EXPECT_TRUE(socket_uid >= RANGE_FIRST && socket_uid < RANGE_FIRST + SOCKETS) << record;
        socket_uids.insert(std::to_string(socket_uid));
    }
    EXPECT_EQ(socket_uids.size(), written.size()) << "each record shows its own socket's uid";
}

}  // namespace
}  // namespace orvane::e2e
