// What HTTP/2 clients can make the real service hold: many start bodies at once, replies
// held back by a closed window, start streams reset while their bodies arrive, and more
// connections than the cap. Memory must stay near one connection's budget, and new clients
// must still get in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../e2e/h2_client.hpp"
#include "../e2e/http_client.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/control/net/limits.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

using namespace std::chrono_literals;
using e2e::h2_frame;
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;
constexpr std::size_t MIB = 1024 * 1024;

e2e::Request start_with_body(std::string body) {
    e2e::Request r = e2e::start_request("");
    r.body = std::move(body);
    r.has_body = true;
    return r;
}

class H2BoundsStressTest : public StressServiceTest {
protected:
    std::size_t service_rss() const { return figures_of(service_->pid()).rss_kib; }

    // Samples the service's RSS while `work` runs on this thread between samples.
    template <class Work>
    std::size_t peak_rss_during(Work work) {
        std::size_t peak = service_rss();
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, service_rss());
                std::this_thread::sleep_for(5ms);
            }
        });
        work();
        done = true;
        sampler.join();
        return std::max(peak, service_rss());
    }
};

// Before: two connections of 100 streams with a 1 MiB body each pinned 214 MiB.
TEST_F(H2BoundsStressTest, ManyStartBodiesAtOnceHoldAboutOneBodyPerConnection) {
    // The bodies of a connection are read one after another, and each stream must end within
    // the request time limit (30 s) from its HEADERS: under a sanitizer, on a busy machine, the
    // hundredth body of a connection came after 39 s. Fewer streams there; the memory bound is
    // only measured without sanitizers anyway.
    const int streams = WITHOUT_SANITIZERS ? 100 : 30;
    const std::size_t before = service_rss();
    int answered = 0;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t peak = peak_rss_during([&] {
        // Two clients at the same time, each on its own thread.
        std::atomic<int> count_answered{0};
        auto client = [&] {
            e2e::H2Connection connection;
            if (!connection.connected()) return;
            std::vector<std::int32_t> ids;
            for (int i = 0; i < streams; ++i) ids.push_back(connection.submit(start_with_body(std::string(MIB, ' '))));
            connection.run(120s);
            for (std::int32_t id : ids) count_answered += connection.reply(id).status == 400;
        };
        std::thread other(client);
        client();
        other.join();
        answered = count_answered;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(answered, 2 * streams) << "every body is read in its turn and answered";
    if (WITHOUT_SANITIZERS) { EXPECT_LT(peak - before, 24u * 1024u) << "KiB held for the bodies"; }
    report("h2 bounds, 2 connections x " + std::to_string(streams) + " start streams with 1 MiB bodies: " +
           std::to_string(answered) + " answered in " + std::to_string(seconds).substr(0, 4) + " s, RSS KiB " +
           std::to_string(before) + " -> peak " + std::to_string(peak));
}

// Before: 100 /logs streams whose window the client kept at zero pinned 508 MiB.
TEST_F(H2BoundsStressTest, RepliesHeldByAClosedWindowAreBoundedByTheBudget) {
    // A log of about 4 MB: the demo program writes the hex of its argument as one line, and
    // one argument may have 128 KiB.
    const std::string arg(50 * 1000, 'x');
    std::size_t log_bytes = 0;
    for (int run = 0; run < 40; ++run) {
        const std::size_t expected = log_bytes + 2 * arg.size();
        const e2e::Response started = e2e::send(
            e2e::Protocol::http11,
            e2e::start_request(std::string(R"({"path":")") + ORVANE_DEMO_PROGRAM + R"(","arg":")" + arg + "\"}"));
        ASSERT_EQ(started.body, "") << started.error;
        for (int i = 0; i < 100 && log_bytes < expected; ++i) {
            std::this_thread::sleep_for(10ms);
            log_bytes = e2e::send(e2e::Protocol::http11, {"GET", "/logs", {}, {}}).body.size();
        }
        e2e::send(e2e::Protocol::http11, {"POST", "/stop", {}, {}});
    }
    // (However the log may bound long lines and its total, it keeps some 64 KiB.)
    ASSERT_GE(log_bytes, 64u * 1024u);

    const std::size_t before = service_rss();
    const int fd = connect_service();
    ASSERT_GE(fd, 0);
    std::string bytes = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                        h2_frame(4, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6));  // INITIAL_WINDOW_SIZE 0
    std::string block("\x82\x86", 2);
    block.append("\x04\x05/logs", 7);
    block.append("\x01\x09" "127.0.0.1", 11);
    for (std::uint32_t id = 1; id < 200; id += 2) bytes += h2_frame(1, 5, id, block);
    ASSERT_TRUE(send_all(fd, bytes));
    std::this_thread::sleep_for(1s);
    const std::size_t held = service_rss();
    ::close(fd);

    // The budget (1 MiB) plus one reply over it, not one log per stream.
    if (WITHOUT_SANITIZERS) {
        EXPECT_LT(held - std::min(held, before), 2u * 1024u + 2 * log_bytes / 1024) << "KiB held by the replies";
    }
    report("h2 bounds, 100 /logs streams with a zero window, log of " + std::to_string(log_bytes) + " bytes: RSS KiB " +
           std::to_string(before) + " -> " + std::to_string(held) + " while held");
}

// Before: 300 start streams reset while their bodies arrived kept 315 MiB after the
// connection had closed.
TEST_F(H2BoundsStressTest, StartStreamsResetWhileTheirBodiesArriveLeaveNothingBehind) {
    const std::size_t before = service_rss();
    const std::size_t peak = peak_rss_during([&] {
        e2e::H2Connection connection;
        ASSERT_TRUE(connection.connected());
        for (int round = 0; round < 3; ++round) {
            std::vector<std::int32_t> ids;
            for (int i = 0; i < 100; ++i) ids.push_back(connection.submit(start_with_body(std::string(MIB, ' '))));
            connection.run(300ms);
            for (std::int32_t id : ids) connection.reset(id);
            connection.run(100ms);
        }
        EXPECT_FALSE(connection.peer_closed());
    });
    std::this_thread::sleep_for(300ms);
    const std::size_t after = service_rss();
    EXPECT_EQ(e2e::send(e2e::Protocol::h2c, {}).body, DIGEST);
    if (WITHOUT_SANITIZERS) {
        EXPECT_LT(peak - before, 24u * 1024u);
        EXPECT_LT(after - std::min(after, before), 8u * 1024u) << "KiB kept after the connection closed";
    }
    report("h2 bounds, 300 start streams reset while their 1 MiB bodies arrived: RSS KiB " + std::to_string(before) +
           " -> peak " + std::to_string(peak) + " -> " + std::to_string(after) + " after the connection closed");
}

// More connections than the cap, each idle after one request: the oldest make room, a new
// client is served, and the service's descriptors stay bounded.
TEST_F(H2BoundsStressTest, ConnectionsOverTheCapMakeRoomForNewClients) {
    const ProcessFigures before = figures_of(service_->pid());
    const int extra = 20;
    std::vector<int> fds;
    for (std::size_t i = 0; i < hub::net::MAX_CONNECTIONS + extra; ++i) {
        const int fd = connect_service();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, i % 2 == 0 ? h1_ping() : h2c_ping()));
        ASSERT_NE(read_for(fd, 5s, DIGEST).find(DIGEST), std::string::npos) << "connection " << i;
        fds.push_back(fd);
    }
    const ProcessFigures full = figures_of(service_->pid());
    EXPECT_EQ(e2e::send(e2e::Protocol::http11, {}).body, DIGEST);
    EXPECT_EQ(e2e::send(e2e::Protocol::h2c, {}).body, DIGEST);

    // The first ones were idle the longest: closed by the service.
    int closed_first = 0;
    std::string which;
    for (int i = 0; i < extra; ++i) {
        const bool closed = closed_by_peer(fds[static_cast<std::size_t>(i)], 1s);
        closed_first += closed;
        if (!closed) which += " " + std::to_string(i);
    }
    // The last one is still served on its connection.
    const bool last_is_h2 = (fds.size() - 1) % 2 == 1;
    ASSERT_TRUE(send_all(fds.back(), last_is_h2 ? h2c_ping(3, false) : h1_ping()));
    EXPECT_NE(read_for(fds.back(), 5s, DIGEST).find(DIGEST), std::string::npos);
    for (int fd : fds) ::close(fd);

    EXPECT_EQ(closed_first, extra) << "still open:" << which;
    EXPECT_LE(full.descriptors, before.descriptors + hub::net::MAX_CONNECTIONS + 2);
    report("connection cap " + std::to_string(hub::net::MAX_CONNECTIONS) + ": " + std::to_string(fds.size()) +
           " idle connections opened, the " + std::to_string(closed_first) +
           " idle the longest closed, new clients served; descriptors " + std::to_string(before.descriptors) + " -> " +
           std::to_string(full.descriptors));
}

}  // namespace
}  // namespace orvane::stress
