// Start/stop cycles from many clients at once, and launched programs that misbehave: the
// service must end where it began (descriptors, threads, memory), leave no zombie, and never
// have more than one launched program alive.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "../e2e/http_client.hpp"
#include "service/hub/build_config.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

using namespace std::chrono_literals;
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

e2e::Response start(const std::string& arg, e2e::Protocol protocol = e2e::Protocol::http11) {
    const std::string body = std::string(R"({"path":")") + ORVANE_DEMO_PROGRAM + R"(","arg":")" + arg + R"("})";
    return e2e::send(protocol, e2e::start_request(body));
}

e2e::Response stop() {
    e2e::Request r;
    r.method = "POST";
    r.path = "/stop";
    return e2e::send(e2e::Protocol::http11, r);
}

std::string logs() {
    e2e::Request r;
    r.path = "/logs";
    return e2e::send(e2e::Protocol::http11, r).body;
}

// Whether the log holds `text` within 10 s.
bool log_gets(std::string_view text) {
    for (int i = 0; i < 200; ++i) {
        if (i > 0) std::this_thread::sleep_for(50ms);
        if (logs().find(text) != std::string::npos) return true;
    }
    return false;
}

std::size_t alive(const std::vector<ChildState>& children) {
    std::size_t n = 0;
    for (const ChildState& c : children) n += c.state != 'Z';
    return n;
}

// Descriptors and threads come back to their resting values once captures have ended.
ProcessFigures settled_figures(pid_t pid, const ProcessFigures& expected) {
    ProcessFigures now = figures_of(pid);
    for (int i = 0; i < 50 && (now.descriptors != expected.descriptors || now.threads != expected.threads); ++i) {
        std::this_thread::sleep_for(100ms);
        now = figures_of(pid);
    }
    return now;
}

class StartStopCycleTest : public StressServiceTest {};

TEST_F(StartStopCycleTest, OverlappingCyclesLeaveTheServiceAsItWas) {
    // One cycle first, so that lazily created state (worker threads, the log) exists before the baseline.
    ASSERT_EQ(start("stderr-wait:warm up").body, "");
    ASSERT_EQ(stop().status, 200);
    std::this_thread::sleep_for(200ms);
    const ProcessFigures before = figures_of(service_->pid());

    const int threads = 8;
    const int cycles = count(800, 10000);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<std::size_t> most_alive{0};
    std::thread watcher([&] {
        while (!done) {
            const std::size_t n = alive(children_of(service_->pid()));
            if (n > most_alive) most_alive = n;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            const e2e::Protocol protocol = t % 2 ? e2e::Protocol::h2c : e2e::Protocol::http11;
            for (int i = next++; i < cycles; i = next++) {
                // Starts overlap: a start while another client's program runs replaces it.
                const e2e::Response s = start(i % 4 == 0 ? "lines:20" : "stderr-wait:cycle\\n", protocol);
                if (s.status != 200 || !s.body.empty()) ++failures;
                if (i % 2 == 0 && stop().status != 200) ++failures;
            }
        });
    }
    for (std::thread& c : clients) c.join();
    EXPECT_EQ(stop().status, 200);
    done = true;
    watcher.join();

    const ProcessFigures after = settled_figures(service_->pid(), before);
    const std::vector<ChildState> left = children_of(service_->pid());
    EXPECT_EQ(failures, 0);
    EXPECT_LE(most_alive.load(), 1u);
    EXPECT_TRUE(left.empty()) << left.size() << " children left, first in state " << (left.empty() ? '-' : left[0].state);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    // The log buffer and allocator caches may settle a little higher; growth per cycle may not.
    if (WITHOUT_SANITIZERS) { EXPECT_LT(after.rss_kib, before.rss_kib + 8 * 1024); }
    EXPECT_EQ(e2e::send(e2e::Protocol::http11, {}).body, DIGEST);
    report("start/stop cycles: " + std::to_string(cycles) + " from " + std::to_string(threads) +
           " threads; most programs alive at once " + std::to_string(most_alive.load()) + "; descriptors " +
           std::to_string(before.descriptors) + " -> " + std::to_string(after.descriptors) + ", threads " +
           std::to_string(before.threads) + " -> " + std::to_string(after.threads) + ", RSS KiB " +
           std::to_string(before.rss_kib) + " -> " + std::to_string(after.rss_kib) + ", zombies left " +
           std::to_string(left.size()));
}

// Launched programs inherit ignored signals from the service, which inherits them here: the
// stop must still end them.
class ChildFaultTest : public StressServiceTest {
protected:
    static void SetUpTestSuite() {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) ::signal(sig, SIG_IGN);
        StressServiceTest::SetUpTestSuite();
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) ::signal(sig, SIG_DFL);
    }
};

struct ChildCase {
    const char* name;
    std::string arg;
    std::string last_log_line;  // what the log ends with once the program is done writing
};

TEST_F(ChildFaultTest, MisbehavingProgramsLeaveTheServiceResponsiveAndTheSlotRight) {
    const std::vector<ChildCase> cases{
        {"floods stderr", "lines:" + std::to_string(count(200000, 1000000)), "line " + std::to_string(count(200000, 1000000))},
        {"ends at once, closing stderr", "exit", ""},
        {"writes to stdout only", "stdout:ignored", ""},
        {"ignores the usual signals and waits", "stderr-wait:ignoring\\n", "ignoring"},
        {"an unterminated last line", "stderr:no line end", "no line end"},
    };
    const ProcessFigures before = figures_of(service_->pid());
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start(c.arg).body, "");
        // While the program runs (or has just ended), other requests are answered.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(e2e::send(e2e::Protocol::h2c, {}).body, DIGEST);
        EXPECT_LE(alive(children_of(service_->pid())), 1u);
        if (!c.last_log_line.empty()) {
            // Each entry is followed by LF, so the text ends with the last line and an LF.
            const std::string tail = c.last_log_line + "\n";
            std::string text;
            for (int i = 0; i < 200 && !text.ends_with(tail); ++i) {
                if (i > 0) std::this_thread::sleep_for(50ms);
                text = logs();
            }
            EXPECT_TRUE(text.ends_with(tail)) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        }
        ASSERT_EQ(stop().status, 200);
        EXPECT_TRUE(children_of(service_->pid()).empty());
    }
    const ProcessFigures after = settled_figures(service_->pid(), before);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    report("misbehaving programs: " + std::to_string(cases.size()) + " kinds, " + cases[0].arg +
           " flood; descriptors " + std::to_string(before.descriptors) + " -> " + std::to_string(after.descriptors) +
           ", threads " + std::to_string(before.threads) + " -> " + std::to_string(after.threads));
}

// The program leaves a grandchild that would hold the write end of its stderr pipe for 2 s
// after the program itself. The stop ends the program's whole tree, the grandchild with it, so
// its line never comes; the stop must not wait for the pipe, and the slot must be free for the
// next program at once.
TEST_F(ChildFaultTest, AGrandchildHoldingStderrNeitherDelaysTheStopNorHoldsTheSlot) {
    const ProcessFigures before = figures_of(service_->pid());
    ASSERT_EQ(start("grandchild").body, "");
    ASSERT_TRUE(log_gets("grandchild started\n"));
    ASSERT_EQ(stop().status, 200);
    // Had the stop waited for the pipe to close, the grandchild's line would be there already.
    EXPECT_EQ(logs().find("grandchild done"), std::string::npos);
    EXPECT_TRUE(children_of(service_->pid()).empty());
    EXPECT_EQ(e2e::send(e2e::Protocol::h2c, {}).body, DIGEST);

    ASSERT_EQ(start("stderr-wait:next program\\n").body, "");
    EXPECT_EQ(alive(children_of(service_->pid())), 1u);
    EXPECT_TRUE(log_gets("next program\n"));
    // Past the grandchild's 2 s: had it outlived the stop, its line would be there by now.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(logs().find("grandchild done"), std::string::npos);
    ASSERT_EQ(stop().status, 200);
    EXPECT_TRUE(children_of(service_->pid()).empty());

    // The capture of the grandchild's pipe ends with it.
    const ProcessFigures after = settled_figures(service_->pid(), before);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    report("grandchild holding stderr: stop answered before the pipe closed, next program started at once; "
           "descriptors " + std::to_string(before.descriptors) + " -> " + std::to_string(after.descriptors) +
           ", threads " + std::to_string(before.threads) + " -> " + std::to_string(after.threads));
}

}  // namespace
}  // namespace orvane::stress
