// The server's handling of route work that blocks, in process: the real sessions and lanes on
// 127.0.0.1:47890, with start and stop handlers that are stubs, so a start can be held for as
// long as a test needs ("slow") without a large program file. Nothing is launched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/eventually.hpp"
#include "../support/gate.hpp"
#include "../support/in_process_listener.hpp"
#include "h2_client.hpp"
#include "http_client.hpp"
#include "service/hub/control/net/serve_hub.hpp"
#include "service_process.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using hub::net::BlockingWork;
using hub::net::WorkLane;
using orvane::testing_support::eventually;
// Start handlers wait at the gate until the test opens it; it records which starts began.
using orvane::testing_support::Gate;
using orvane::testing_support::InProcessListener;

Request start(const std::string& arg) { return start_request(R"({"path":"p","arg":")" + arg + R"("})"); }
Request stop() { return Request{"POST", "/stop", {}, {}, false}; }

class BlockingRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_.start([this](hub::net::Socket socket) {
            // Registered as the accept loop does, so that connections admitted and released
            // take part (at this cap none is evicted).
            std::optional<hub::net::ConnectionSlot> slot = registry_.try_admit();
            hub::serve_connection(std::move(socket), handlers_, work_,
                                  slot ? std::move(*slot) : hub::net::ConnectionSlot());
        });
    }

    void TearDown() override {
        gate_.open();
        listener_.stop();
        work_.join();
    }

    // Two starts on the two start workers, held at the gate.
    void hold_both_workers() {
        held_a_ = std::async(std::launch::async, [] { return send(Protocol::http11, start("a")); });
        held_b_ = std::async(std::launch::async, [] { return send(Protocol::h2c, start("b")); });
        ASSERT_TRUE(gate_.wait_began(2));
    }

    // Returns once the I/O thread has run what was queued for it before (twice over, for
    // handlers those queue in turn).
    void drain_io() {
        for (int i = 0; i < 2; ++i) {
            std::promise<void> ran;
            asio::post(listener_.io(), [&] { ran.set_value(); });
            ran.get_future().wait();
        }
    }

    void release_held_workers() {
        gate_.open();
        EXPECT_EQ(held_a_.get().body, "started a");
        EXPECT_EQ(held_b_.get().body, "started b");
    }

    PortLock lock_;
    Gate gate_;
    const hub::RouteHandlers handlers_{
        .ping_text = std::string(64, '0'),
        .start = [this](const hub::StartParams& params, const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) {
            gate_.enter(params.arg);
            return "started " + params.arg;
        },
        .stop = [](const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) { return std::string(); },
        .logs = [] { return std::make_shared<const std::string>(); },
    };
    // Two start workers and three places in each queue. Every request comes from this process,
    // so callers are not told apart: their starts could not hold both workers otherwise.
    BlockingWork work_{{2, 3, 3, false}};
    InProcessListener listener_;
    hub::net::ConnectionRegistry registry_{64, listener_.io().get_executor()};
    std::future<Response> held_a_, held_b_;
};

TEST_F(BlockingRoutesTest, StopIsAnsweredWhileStartsHoldEveryWorker) {
    hold_both_workers();
    for (Protocol p : {Protocol::http11, Protocol::h2c}) {
        SCOPED_TRACE(protocol_name(p));
        auto stopped = std::async(std::launch::async, [p] { return send(p, stop()); });
        const bool answered = stopped.wait_for(5s) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the stop waited behind the starts";
        if (!answered) gate_.open();
        const Response r = stopped.get();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
    }
    release_held_workers();
}

TEST_F(BlockingRoutesTest, WorkOfAClientThatHasGoneIsNeverStarted) {
    hold_both_workers();
    const auto queued = [this](std::size_t n) {
        return eventually([&] { return work_.waiting(WorkLane::Start) == n; });
    };

    // HTTP/1: the connection is closed while its start waits.
    const int fd = connect_service();
    ASSERT_GE(fd, 0);
    const std::string body = R"({"path":"p","arg":"gone-h1"})";
    const std::string request = "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(queued(1));
    ::close(fd);
    ASSERT_TRUE(queued(0)) << "the start of a closed connection still waits";

    // HTTP/2: a stream reset while its start waits, then a connection closed.
    {
        H2Connection h2;
        ASSERT_TRUE(h2.connected());
        const std::int32_t reset = h2.submit(start("gone-h2-reset"));
        ASSERT_TRUE(h2.flush());
        ASSERT_TRUE(queued(1));
        h2.reset(reset);
        ASSERT_TRUE(h2.flush());
        ASSERT_TRUE(queued(0)) << "the start of a reset stream still waits";
        h2.submit(start("gone-h2-closed"));
        ASSERT_TRUE(h2.flush());
        ASSERT_TRUE(queued(1));
    }
    ASSERT_TRUE(queued(0)) << "the start of a closed HTTP/2 connection still waits";

    release_held_workers();
    // Queued after the dropped work, so the workers have passed it once this is answered.
    EXPECT_EQ(send(Protocol::http11, start("after")).body, "started after");
    EXPECT_EQ(gate_.began(), (std::set<std::string>{"a", "b", "after"}));
}

// Starts whose clients have left are dropped by the workers while the I/O thread admits new
// connections: the dropped work must release nothing of the connections it came from, which
// belong to the I/O thread (their registry slot above all). Debug builds assert it at once.
TEST_F(BlockingRoutesTest, DroppedWorkReleasesNothingOfItsConnectionOnAWorker) {
    hold_both_workers();
    const auto queued = [this](std::size_t n) {
        return eventually([&] { return work_.waiting(WorkLane::Start) == n; });
    };
    std::vector<int> fds;
    for (int i = 0; i < 2; ++i) {
        const int fd = connect_service();
        ASSERT_GE(fd, 0);
        const std::string body = R"({"path":"p","arg":"gone-h1-)" + std::to_string(i) + R"("})";
        ASSERT_TRUE(send_all(fd, "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        fds.push_back(fd);
        ASSERT_TRUE(queued(fds.size()));
    }
    {
        H2Connection h2;
        ASSERT_TRUE(h2.connected());
        h2.submit(start("gone-h2"));
        ASSERT_TRUE(h2.flush());
        ASSERT_TRUE(queued(3));
        for (int fd : fds) ::close(fd);
    }
    ASSERT_TRUE(queued(0));
    // The connections have closed on the I/O thread: from here on, only the dropped work could
    // still hold them.
    drain_io();

    // New connections are admitted while the workers take the dropped work out of the queue.
    auto pings = std::async(std::launch::async, [] {
        int answered = 0;
        for (int i = 0; i < 40; ++i) answered += send(Protocol::http11, Request{}).status == 200 ? 1 : 0;
        return answered;
    });
    release_held_workers();
    EXPECT_EQ(send(Protocol::http11, start("after")).body, "started after");
    EXPECT_EQ(pings.get(), 40);
    EXPECT_EQ(gate_.began(), (std::set<std::string>{"a", "b", "after"}));
}

TEST_F(BlockingRoutesTest, FullStartQueueIsAnswered503AtOnce) {
    hold_both_workers();
    H2Connection h2;
    ASSERT_TRUE(h2.connected());
    std::int32_t ids[3];
    for (int i = 0; i < 3; ++i) ids[i] = h2.submit(start("queued" + std::to_string(i)));
    ASSERT_TRUE(h2.flush());
    ASSERT_TRUE(eventually([&] { return work_.waiting(WorkLane::Start) == 3; }));

    const std::string text = "Too many start requests are waiting; try again later";
    for (Protocol p : {Protocol::http11, Protocol::h2c}) {
        SCOPED_TRACE(protocol_name(p));
        const Response full = send(p, start("refused"));
        EXPECT_EQ(full.status, 503);
        EXPECT_EQ(full.body, text);
    }
    // A stop has its own lane and is still taken.
    EXPECT_EQ(send(Protocol::http11, stop()).status, 200);

    release_held_workers();
    ASSERT_TRUE(h2.run(10s));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h2.reply(ids[i]).status, 200);
        EXPECT_EQ(h2.reply(ids[i]).body, "started queued" + std::to_string(i));
    }
    EXPECT_EQ(gate_.began().count("refused"), 0u);
}

}  // namespace
}  // namespace orvane::e2e
