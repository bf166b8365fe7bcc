// The lanes of blocking route work: stops never wait for starts, a full lane refuses at once,
// work whose client has gone is never run, and shutting down runs nothing that waited.
#include "service/hub/control/net/blocking_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "../support/eventually.hpp"
#include "../support/gate.hpp"
#include "service/runtime.hpp"

namespace orvane::hub::net {
namespace {

using namespace std::chrono_literals;

// Jobs that block until the gate opens, counting how many began.
using orvane::testing_support::Gate;

std::shared_ptr<WorkTicket> ticket() { return std::make_shared<WorkTicket>(); }

TEST(BlockingWork, StopRunsWhileEveryStartWorkerIsBusy) {
    Gate gate;  // declared first: it must outlive the workers that run its jobs
    BlockingWork work({2, 4, 4});
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));
    ASSERT_TRUE(gate.wait_began(2));
    std::promise<void> stopped;
    ASSERT_TRUE(work.submit(WorkLane::Stop, ticket(), [&] { stopped.set_value(); }));
    EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
    gate.open();
}

TEST(BlockingWork, FullLaneRefusesUntilCancelledWorkMakesRoom) {
    Gate gate;  // declared first: it must outlive the workers that run its jobs
    BlockingWork work({1, 2, 2});
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));
    ASSERT_TRUE(gate.wait_began(1));
    auto first = ticket();
    ASSERT_TRUE(work.submit(WorkLane::Start, first, gate.job()));
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));
    EXPECT_EQ(work.waiting(WorkLane::Start), 2u);
    EXPECT_FALSE(work.submit(WorkLane::Start, ticket(), gate.job()));  // full
    EXPECT_TRUE(work.submit(WorkLane::Stop, ticket(), [] {}));         // the other lane is not
    ASSERT_TRUE(first->cancel());
    EXPECT_EQ(work.waiting(WorkLane::Start), 1u);
    EXPECT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));  // the cancelled one made room
    gate.open();
}

// One caller's starts take turns: the ones behind its running start hold neither the other
// worker nor a waiting place, so the next caller's start runs at once; a caller's backlog is
// capped like the lane, and a lane full of other callers' turns refuses as before.
TEST(BlockingWork, CallersTakeTurnsWithoutHoldingOthersBack) {
    Gate gate;  // declared first: it must outlive the workers that run its jobs
    BlockingWork work({2, 2, 2});
    const auto entering = [&](const std::string& label) { return [&gate, label] { gate.enter(label); }; };
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("1a"), 1));
    ASSERT_TRUE(gate.wait_began(1));
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("1b"), 1));
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("1c"), 1));
    EXPECT_FALSE(work.submit(WorkLane::Start, ticket(), entering("1d"), 1)) << "caller 1 has a full backlog";
    EXPECT_EQ(work.waiting(WorkLane::Start), 2u);

    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("2"), 2));
    ASSERT_TRUE(gate.wait_began(2));
    EXPECT_EQ(gate.began(), (std::set<std::string>{"1a", "2"}));

    // Both workers busy: callers 3 and 4 take the two waiting places, caller 5 finds none.
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("3"), 3));
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), entering("4"), 4));
    EXPECT_FALSE(work.submit(WorkLane::Start, ticket(), entering("5"), 5));
    EXPECT_FALSE(work.submit(WorkLane::Start, ticket(), entering("none"))) << "work without a caller counts too";

    gate.open();
    ASSERT_TRUE(gate.wait_began(6));
    EXPECT_EQ(gate.began(), (std::set<std::string>{"1a", "1b", "1c", "2", "3", "4"}));
}

// A job of a caller never runs while another job of the same caller does.
TEST(BlockingWork, OneCallersJobsNeverOverlap) {
    BlockingWork work({4, 64, 4});
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), [&] {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);
            --inside;
            ++done;
        }, 7));
    }
    ASSERT_TRUE(orvane::testing_support::eventually([&] { return done.load() == 40; }));
    EXPECT_EQ(most.load(), 1);
}

TEST(BlockingWork, CancelledWorkNeverRunsAndBegunWorkCannotBeCancelled) {
    Gate gate;  // declared first: it must outlive the workers that run its jobs
    BlockingWork work({1, 4, 4});
    auto running = ticket();
    ASSERT_TRUE(work.submit(WorkLane::Start, running, gate.job()));
    ASSERT_TRUE(gate.wait_began(1));
    EXPECT_FALSE(running->cancel());  // already begun: its reply will come

    std::atomic<bool> ran{false};
    auto gone = ticket();
    ASSERT_TRUE(work.submit(WorkLane::Start, gone, [&] { ran = true; }));
    ASSERT_TRUE(gone->cancel());
    std::promise<void> after;
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), [&] { after.set_value(); }));
    gate.open();
    ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ran);
}

TEST(BlockingWork, JoinDropsWaitingWorkAndWaitsForRunningWork) {
    Gate gate;  // declared first: it must outlive the workers that run its jobs
    BlockingWork work({1, 4, 4});
    ASSERT_TRUE(work.submit(WorkLane::Start, ticket(), gate.job()));
    ASSERT_TRUE(gate.wait_began(1));
    auto waiting = ticket();
    ASSERT_TRUE(work.submit(WorkLane::Start, waiting, gate.job()));
    auto joined = std::async(std::launch::async, [&] { work.join(); });
    EXPECT_EQ(joined.wait_for(200ms), std::future_status::timeout);  // the running job holds it
    gate.open();
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(gate.began_count(), 1u);
    EXPECT_TRUE(waiting->cancelled());
    EXPECT_FALSE(work.submit(WorkLane::Stop, ticket(), [] {}));
}

// A reply finished while the runtime shuts down is posted into a context that still exists:
// the pool is joined before the context is destroyed, and the reply is discarded with it.
TEST(RuntimeShutdown, WorkFinishingDuringShutdownPostsIntoALiveContext) {
    auto sentinel = std::make_shared<int>(0);
    Gate gate;
    std::promise<void> posted;
    auto runtime = std::make_unique<service::Runtime>();
    boost::asio::io_context* context = &runtime->context();
    ASSERT_TRUE(runtime->blocking_work().submit(WorkLane::Start, ticket(), [&, context, gate_job = gate.job()] {
        gate_job();
        boost::asio::post(*context, [keep = sentinel] {});
        posted.set_value();
    }));
    ASSERT_TRUE(gate.wait_began(1));
    service::Runtime* raw = runtime.get();
    auto destroyed = std::async(std::launch::async, [&] { delete raw; });
    runtime.release();
    std::this_thread::sleep_for(50ms);  // let the destructor stop the context's thread first
    gate.open();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(posted.get_future().wait_for(0s), std::future_status::ready);
    EXPECT_EQ(sentinel.use_count(), 1);  // the posted handler was destroyed with the context
}

}  // namespace
}  // namespace orvane::hub::net
