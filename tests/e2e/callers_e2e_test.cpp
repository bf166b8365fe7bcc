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
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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
#include "http_client.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/control/net/serve_hub.hpp"
#include "service/hub/start_handler.hpp"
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

// Whether the kernel reports the client end of `peer` as closing (FIN-WAIT-2) with uid 0.
bool closing_with_uid_0(const hub::PeerAddress& peer) {
    constexpr int FIN_WAIT_2 = 5;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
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
    message.request.id.idiag_sport = htons(peer.remote.port);
    message.request.id.idiag_dport = htons(peer.local.port);
    std::memcpy(message.request.id.idiag_src, peer.remote.address.data(), 4);
    std::memcpy(message.request.id.idiag_dst, peer.local.address.data(), 4);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool closing = false;
    alignas(nlmsghdr) unsigned char buffer[8192];
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            closing = found->idiag_state == FIN_WAIT_2 && found->idiag_uid == 0;
        }
    }
    ::close(fd);
    return closing;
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
        std::string(64, '0'),
        [this](const hub::StartParams& params, const std::optional<hub::PeerAddress>& peer,
               const hub::SocketOwner& owner) {
            gate_.enter(params.path.substr(params.path.rfind('/') + 1));
            return hub::start_program(params, allowed_, peer, owner);
        },
        [](const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) { return std::string(); },
        [] { return std::make_shared<const std::string>(); },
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

}  // namespace
}  // namespace orvane::e2e
