// Who a start or a stop is taken for when it arrives, and what that decides: the client's row
// in a TCP owner table (Windows reads one; a stand-in here), the key its turns on the workers
// are taken under, and a request whose client was found gone dropped unrun.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../support/gate.hpp"
#include "service/hub/audit/caller_key.hpp"
#include "service/hub/audit/tcp_owner_rows.hpp"
#include "service/hub/control/net/request_front.hpp"

namespace orvane::hub {
namespace {

PeerEndpoint v4(std::uint16_t port) {
    PeerEndpoint end;
    end.address = {127, 0, 0, 1};
    end.port = port;
    return end;
}

constexpr std::uint32_t SERVICE_PID = 700;
const PeerAddress PEER{v4(50000), v4(47890)};

// The service's listener and its end of the connection, both owned by the service, plus the
// client's row under test.
std::vector<TcpOwnerRow> table_with(std::vector<TcpOwnerRow> client_rows, std::uint32_t service_pid = SERVICE_PID) {
    std::vector<TcpOwnerRow> rows{
        {v4(47890), PeerEndpoint{}, TcpState::Listen, service_pid},
        {PEER.local, PEER.remote, TcpState::Established, service_pid},
    };
    rows.insert(rows.end(), client_rows.begin(), client_rows.end());
    return rows;
}

TcpOwnerRow client_row(TcpState state, std::uint32_t pid) { return {PEER.remote, PEER.local, state, pid}; }

TEST(FindClientEnd, ReadsTheClientsRowOfTheTable) {
    const ClientEnd THERE_AS_42{false, 42};
    const ClientEnd THERE_UNKNOWN{false, std::nullopt};
    const ClientEnd GONE{true, std::nullopt};
    PeerEndpoint v6_twin = PEER.remote;
    v6_twin.v6 = true;
    struct Case {
        const char* what;
        std::vector<TcpOwnerRow> rows;
        ClientEnd expected;
    };
    const std::vector<Case> cases{
        {"established", table_with({client_row(TcpState::Established, 42)}), THERE_AS_42},
        {"half-closed, still held by its process", table_with({client_row(TcpState::FinWait2, 42)}), THERE_AS_42},
        {"closed while the request waited (no owner kept)", table_with({client_row(TcpState::FinWait2, 0)}), GONE},
        {"closed, FIN not yet acknowledged", table_with({client_row(TcpState::FinWait1, 0)}), GONE},
        {"time-wait", table_with({client_row(TcpState::TimeWait, 42)}), GONE},
        {"closing", table_with({client_row(TcpState::Closing, 0)}), GONE},
        {"last-ack", table_with({client_row(TcpState::LastAck, 0)}), GONE},
        {"reset: no row of the client", table_with({}), GONE},
        // The service's own end, the tuple the other way round, is never the caller.
        {"only the service's end", table_with({}), GONE},
        {"no owner known", table_with({client_row(TcpState::Established, 0)}), THERE_UNKNOWN},
        // Wine: owner 0 in every row, so a closed socket cannot be told from a half-closed one.
        {"a table without owners, FIN sent", table_with({client_row(TcpState::FinWait2, 0)}, 0), THERE_UNKNOWN},
        {"a table without owners, time-wait", table_with({client_row(TcpState::TimeWait, 0)}, 0), GONE},
        {"ambiguous", table_with({client_row(TcpState::Established, 42), client_row(TcpState::Established, 43)}),
         THERE_UNKNOWN},
        {"an IPv6 row with the same bytes is another connection",
         table_with({TcpOwnerRow{v6_twin, PEER.local, TcpState::Established, 42}}), GONE},
    };
    for (const Case& c : cases) {
        const ClientEnd end = find_client_end(c.rows, PEER);
        EXPECT_EQ(end.gone, c.expected.gone) << c.what;
        EXPECT_EQ(end.pid, c.expected.pid) << c.what;
    }
}

SocketOwner windows_owner(std::optional<std::uint32_t> pid, std::optional<std::string> sid) {
    SocketOwner owner;
    owner.asked = true;
    owner.pid = pid;
    owner.sid = std::move(sid);
    return owner;
}

SocketOwner posix_owner(std::optional<std::uint32_t> uid) {
    SocketOwner owner;
    owner.asked = true;
    owner.uid = uid;
    return owner;
}

TEST(CallerKey, OneKeyPerAccountAndKindsThatNeverMeet) {
    const char* alice = "S-1-5-21-1-2-3-1001";
    const char* bob = "S-1-5-21-1-2-3-1002";
    // Two processes of one account take one turn.
    EXPECT_EQ(caller_key(windows_owner(10, alice)), caller_key(windows_owner(20, alice)));
    EXPECT_NE(caller_key(windows_owner(10, alice)), caller_key(windows_owner(10, bob)));
    // Without a SID, the process; never the uid or the shared key of the same number.
    EXPECT_NE(caller_key(windows_owner(10, std::nullopt)), caller_key(windows_owner(20, std::nullopt)));
    EXPECT_NE(caller_key(windows_owner(10, std::nullopt)), caller_key(posix_owner(10)));
    EXPECT_NE(caller_key(windows_owner(0, std::nullopt)), caller_key(posix_owner(std::nullopt)));
    EXPECT_NE(caller_key(posix_owner(std::uint32_t{1} << 31)), caller_key(posix_owner(std::nullopt)));
    // Every caller that could not be told shares one key; a request nobody asked about has none.
    EXPECT_EQ(caller_key(windows_owner(std::nullopt, std::nullopt)), caller_key(posix_owner(std::nullopt)));
    EXPECT_EQ(caller_key(SocketOwner{}), std::nullopt);
}

// RequestFront with a stop handler held at a gate and a stop lane of two waiting places.
class FrontTurnsTest : public ::testing::Test {
protected:
    struct Connection {};

    ~FrontTurnsTest() override {
        gate_.open();
        work_.join();
    }

    net::RequestFront::Answer send(RouteId route, const SocketOwner& owner) {
        Accepted accepted{route, StartParams{}, PEER, owner};
        return front_.answer(std::move(accepted), io_.get_executor(), std::weak_ptr<Connection>(connection_),
                             [](Connection&, Reply) {});
    }

    static bool refused(const net::RequestFront::Answer& answer) {
        return std::holds_alternative<Reply>(answer) && std::get<Reply>(answer).status == 503;
    }

    testing_support::Gate gate_;
    std::atomic<int> handled_{0};
    const RouteHandlers handlers_{
        .ping_text = std::string(64, '0'),
        .start = [this](const StartParams&, const std::optional<PeerAddress>&, const SocketOwner&) {
            ++handled_;
            gate_.enter();
            return std::string();
        },
        .stop = [this](const std::optional<PeerAddress>&, const SocketOwner&) {
            ++handled_;
            gate_.enter();
            return std::string();
        },
        .logs = [] { return std::make_shared<const std::string>(); },
    };
    net::asio::io_context io_;
    std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
    net::BlockingWork work_{net::BlockingWorkLimits{1, 2, 2}};
    net::RequestFront front_{handlers_, work_};
};

// One account's stops wait behind its own turn, not in the lane's waiting places: another
// account's stop is still taken.
TEST_F(FrontTurnsTest, OneAccountsStopsDoNotFillTheLaneForAnother) {
    const SocketOwner alice = windows_owner(10, "S-1-5-21-1-2-3-1001");
    ASSERT_FALSE(refused(send(RouteId::Stop, alice)));
    ASSERT_TRUE(gate_.wait_began(1));
    ASSERT_FALSE(refused(send(RouteId::Stop, alice)));
    ASSERT_FALSE(refused(send(RouteId::Stop, windows_owner(11, "S-1-5-21-1-2-3-1001"))));
    EXPECT_TRUE(refused(send(RouteId::Stop, alice))) << "one account queued more than the lane's waiting places";
    EXPECT_FALSE(refused(send(RouteId::Stop, windows_owner(12, "S-1-5-21-1-2-3-1002"))));
}

// A start or stop whose client was found gone when its head arrived does nothing.
TEST_F(FrontTurnsTest, RequestOfAClientFoundGoneIsDroppedUnrun) {
    SocketOwner gone = windows_owner(std::nullopt, std::nullopt);
    gone.gone = true;
    for (const RouteId route : {RouteId::Start, RouteId::Stop})
        EXPECT_TRUE(std::holds_alternative<net::RequestFront::ClientGone>(send(route, gone)));
    EXPECT_EQ(work_.waiting(net::WorkLane::Start) + work_.waiting(net::WorkLane::Stop), 0u);
    gate_.open();
    EXPECT_EQ(handled_, 0);
}

}  // namespace
}  // namespace orvane::hub
