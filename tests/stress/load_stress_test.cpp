// Many connections at once, h1 and h2c mixed, and running out of descriptors while accepting.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "../e2e/http_client.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/control/net/limits.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

using namespace std::chrono_literals;
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

class LoadTest : public StressServiceTest {};

// Every connection sends its request before any reply is read, so as many as the connection
// cap allows are open in the service together.
TEST_F(LoadTest, ConcurrentConnectionsAreAllAnsweredWhilePingStillWorks) {
    const int connections = count(200, 1000);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = connect_service();
        ASSERT_GE(fd, 0) << "connection " << i;
        fds.push_back(fd);
        ASSERT_TRUE(send_all(fd, i % 2 == 0 ? h1_ping() : h2c_ping()));
    }
    const e2e::Response meanwhile = e2e::send(e2e::Protocol::http11, {});
    EXPECT_EQ(meanwhile.body, DIGEST) << meanwhile.error;

    // Past the connection cap the service closes the connection idle the longest to make room.
    // One it closed after replying still holds the reply; one it closed before (a slow build
    // serves fewer in the time) must at least have been closed, not left waiting.
    int answered = 0, closed_unanswered = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // Both protocols carry the digest as the body of the reply.
        const std::string got = read_for(fds[i], 10s, DIGEST);
        if (got.find(DIGEST) != std::string::npos) ++answered;
        else if (closed_by_peer(fds[i], 100ms)) ++closed_unanswered;
        else ADD_FAILURE() << "connection " << i << " (" << (i % 2 ? "h2c" : "h1") << ") got " << got.size()
                           << " bytes and was neither answered nor closed";
    }
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(answered + closed_unanswered, connections);
    // Every connection the service may hold at once is answered (one place is the ping's).
    const int held_at_once = static_cast<int>(hub::net::MAX_CONNECTIONS) - 1;
    EXPECT_GE(answered, std::min(connections, held_at_once));
    report("concurrent connections (h1+h2c mixed): " + std::to_string(answered) + " of " +
           std::to_string(connections) + " answered, " + std::to_string(closed_unanswered) +
           " closed unanswered to make room; ping answered while all were open");
    EXPECT_TRUE(service_->running());
}

// With the service's descriptor limit just above what it uses, accepting fails for lack of
// descriptors; the service must pause, not spin or die, and serve again once they are free.
TEST_F(LoadTest, DescriptorExhaustionDuringAcceptIsSurvived) {
    if (!WITHOUT_SANITIZERS) {
        // UBSan's vptr check opens a pipe to probe memory; out of descriptors it reports a
        // false "invalid vptr" and halts. The uninstrumented build runs this test.
        GTEST_SKIP() << "sanitizer runtimes need descriptors of their own";
    }
    const ProcessFigures before = figures_of(service_->pid());
    rlimit old{};
    ASSERT_EQ(::prlimit(service_->pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit low{before.descriptors + 16, old.rlim_max};
    ASSERT_EQ(::prlimit(service_->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_service();  // the kernel completes the handshake for the backlog
        if (fd < 0) break;
        fds.push_back(fd);
        send_all(fd, h1_ping());
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(service_->running());

    // Only some fit under the limit. Closing those that were answered frees the service's
    // descriptors, which must let it accept the waiting ones, round after round.
    std::vector<bool> answered(fds.size(), false);
    std::size_t answered_while_full = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        answered[i] = read_for(fds[i], 20ms, DIGEST).find(DIGEST) != std::string::npos;
        answered_while_full += answered[i];
    }
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        total = 0;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!answered[i]) answered[i] = read_for(fds[i], 10ms, DIGEST).find(DIGEST) != std::string::npos;
            if (answered[i] && fds[i] >= 0) {
                ::close(fds[i]);
                fds[i] = -1;
            }
            total += answered[i];
        }
        if (total == fds.size()) break;
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    EXPECT_LT(answered_while_full, fds.size()) << "the limit never bit";
    EXPECT_EQ(total, fds.size());
    const bool recovered = e2e::send(e2e::Protocol::http11, {}).body == DIGEST;
    EXPECT_TRUE(recovered);
    ASSERT_EQ(::prlimit(service_->pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    report("descriptor exhaustion: limit " + std::to_string(low.rlim_cur) + ", " + std::to_string(fds.size()) +
           " connections, " + std::to_string(answered_while_full) + " answered while full, " +
           std::to_string(total) + " answered once descriptors were freed; service alive and serving: " +
           (recovered ? "yes" : "no"));
}

}  // namespace
}  // namespace orvane::stress
