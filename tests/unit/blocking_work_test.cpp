// The lanes of blocking route work: stops never wait for starts, a full lane refuses at once,
// work whose client has gone is never run, and shutting down runs nothing that waited.
#include "service/hub/control/net/blocking_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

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
