// Where route work that can block its thread runs: never on the I/O thread, and in two lanes.
//
// Start work (hashing a file, launching the program) runs on a few workers of its own; stop
// work runs on a thread of its own, so a stop never waits behind a digest or a launch of
// another client. Each lane keeps a bounded queue of waiting work: submitting to a full lane
// fails at once and the caller answers "overloaded" instead of letting a backlog grow.
//
// A start or stop may name its caller (RequestFront: the account owning the client's socket).
// Jobs of one caller take turns: while one runs or waits for a worker, the caller's next ones wait behind it without
// holding a worker or a waiting place of the lane, so no caller's backlog, or a start that
// takes long, delays another caller's start. A caller may have at most as many jobs behind as
// the lane has waiting places; more are refused like a full lane.
//
// Every job comes with a WorkTicket that its connection holds too. When the client goes
// (connection closed, HTTP/2 stream reset) the connection cancels the ticket; a job whose
// ticket is cancelled before a worker takes it is dropped unrun, and a job that has begun
// runs to its end (hashing and launching cannot be interrupted half way).
//
// Usage: one BlockingWork per server, created before the I/O context and joined after the
// I/O thread has stopped but before the context is destroyed (service/runtime.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service/hub/control/work_lane.hpp"

namespace orvane::hub::net {

using hub::WorkLane;

// The fate of one job, decided once: it either begins or is cancelled, never both.
class WorkTicket {
public:
    // Called by the worker: true when the job may run, false when its client has gone.
    bool begin() noexcept { return exchange_from_waiting(State::Started); }
    // Called by the connection: true when the job will now never run, false when it already
    // began (its reply will still come).
    bool cancel() noexcept { return exchange_from_waiting(State::Cancelled); }
    bool cancelled() const noexcept { return state_.load(std::memory_order_acquire) == State::Cancelled; }

private:
    enum class State { Waiting, Started, Cancelled };
    bool exchange_from_waiting(State to) noexcept {
        State expected = State::Waiting;
        return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    }
    std::atomic<State> state_{State::Waiting};
};

struct BlockingWorkLimits {
    unsigned start_workers;
    std::size_t max_waiting_starts;
    std::size_t max_waiting_stops;
    // False: callers are not told apart (tests that hold every worker from one process).
    bool turns_per_caller = true;
};

class BlockingWork {
public:
    explicit BlockingWork(BlockingWorkLimits limits);
    ~BlockingWork();  // joins, if join() was not called
    BlockingWork(const BlockingWork&) = delete;
    BlockingWork& operator=(const BlockingWork&) = delete;

    // Queues `job` on `lane`. Returns false, and keeps nothing, when the lane already holds its
    // maximum of waiting jobs once the cancelled ones are dropped, when `caller` already has
    // that many waiting behind its turn, or after join(). The job runs on a worker thread, only
    // if `ticket` begins there, and never while another job of the same `caller` runs.
    bool submit(WorkLane lane, std::shared_ptr<WorkTicket> ticket, std::function<void()> job,
                std::optional<std::uint64_t> caller = std::nullopt);

    // Takes no more work, drops every job still waiting, waits for the running ones to end and
    // joins the threads. Idempotent.
    void join();

    // Jobs waiting in a lane whose client is still there (not running, not cancelled), those
    // behind their caller's turn included.
    std::size_t waiting(WorkLane lane) const;

private:
    struct Job {
        std::shared_ptr<WorkTicket> ticket;
        std::function<void()> run;
        std::optional<std::uint64_t> caller;
    };
    struct Lane {
        std::size_t max_waiting;
        std::deque<Job> queue;
        std::condition_variable ready;
        std::vector<std::uint64_t> running;  // callers of the jobs running now
    };

    Lane& lane(WorkLane which) { return which == WorkLane::Start ? starts_ : stops_; }
    const Lane& lane(WorkLane which) const { return which == WorkLane::Start ? starts_ : stops_; }
    void work(Lane& lane);
    // With mutex_ held: whether `caller` may queue one more job, and the next job a worker may take.
    bool admits(const Lane& lane, const std::optional<std::uint64_t>& caller) const;
    std::deque<Job>::iterator next_job(Lane& lane);

    mutable std::mutex mutex_;
    Lane starts_;
    Lane stops_;
    bool turns_per_caller_;
    bool joining_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::hub::net
