// Clients that stop halfway: the time-outs must close them, memory must stay bounded, and
// everyone else must be served meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "../e2e/http_client.hpp"
#include "service/hub/build_config.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

using namespace std::chrono_literals;
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

class SlowClientTest : public StressServiceTest {};

struct Stall {
    const char* name;
    std::string bytes;  // sent, and then nothing more
};

TEST_F(SlowClientTest, StalledClientsAreClosedByTheTimeOutsWhileOthersAreServed) {
    const std::vector<Stall> stalls{
        {"half a request line", "GET /pi"},
        {"head without its end", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"nearly the whole head limit", "GET /ping HTTP/1.1\r\nX-Filler: " + std::string(16000, 'a')},
        {"body that stalls", "POST /start HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"pa"},
        {"chunked body that stalls", "POST /start HTTP/1.1\r\nContent-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"pa\r\n"},
        {"h2c preface cut short", "PRI * HTTP/2.0\r\n\r\nS"},
    };
    const int copies = count(20, 100);
    const ProcessFigures before = figures_of(service_->pid());
    std::vector<std::pair<int, std::size_t>> held;
    for (int c = 0; c < copies; ++c) {
        for (std::size_t i = 0; i < stalls.size(); ++i) {
            const int fd = connect_service();
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(send_all(fd, stalls[i].bytes));
            held.emplace_back(fd, i);
        }
        // Connections cut mid-request, between the stalled ones.
        const int cut = connect_service();
        send_all(cut, "POST /start HTTP/1.1\r\nContent-Length: 50\r\n\r\n{");
        ::close(cut);
    }
    const ProcessFigures loaded = figures_of(service_->pid());

    // Others are served while all of them are held.
    for (e2e::Protocol p : {e2e::Protocol::http10, e2e::Protocol::http11, e2e::Protocol::h2c}) {
        const e2e::Response r = e2e::send(p, {});
        EXPECT_EQ(r.body, DIGEST) << e2e::protocol_name(p) << ": " << r.error;
    }

    // Every stalled connection is closed by the service within its 30 s time-out (and a margin).
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    std::vector<int> still_open(stalls.size(), 0);
    for (const auto& [fd, i] : held) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!closed_by_peer(fd, std::max(left, std::chrono::milliseconds(1)))) ++still_open[i];
        ::close(fd);
    }
    for (std::size_t i = 0; i < stalls.size(); ++i) EXPECT_EQ(still_open[i], 0) << stalls[i].name;

    std::this_thread::sleep_for(500ms);
    const ProcessFigures after = figures_of(service_->pid());
    EXPECT_EQ(after.descriptors, before.descriptors);
    // 16 KiB heads on every held connection: what is held per connection must stay near that.
    if (WITHOUT_SANITIZERS) { EXPECT_LT(loaded.rss_kib - std::min(loaded.rss_kib, before.rss_kib), 64u * 1024u); }
    report("slow clients: " + std::to_string(held.size()) + " stalled connections closed by time-outs; descriptors " +
           std::to_string(before.descriptors) + " -> " + std::to_string(loaded.descriptors) + " -> " +
           std::to_string(after.descriptors) + ", RSS KiB " + std::to_string(before.rss_kib) + " -> " +
           std::to_string(loaded.rss_kib) + " -> " + std::to_string(after.rss_kib));
}

}  // namespace
}  // namespace orvane::stress
