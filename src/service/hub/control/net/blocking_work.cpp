#include "blocking_work.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvane::hub::net {

BlockingWork::BlockingWork(BlockingWorkLimits limits)
    : starts_{limits.max_waiting_starts, {}, {}, {}},
      stops_{limits.max_waiting_stops, {}, {}, {}},
      turns_per_caller_(limits.turns_per_caller) {
    const unsigned workers = std::max(1u, limits.start_workers);
    threads_.reserve(workers + 1);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(starts_); });
    threads_.emplace_back([this] { work(stops_); });
}

BlockingWork::~BlockingWork() { join(); }

namespace {

bool contains(const std::vector<std::uint64_t>& keys, std::uint64_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool BlockingWork::admits(const Lane& l, const std::optional<std::uint64_t>& caller) const {
    // A job counts against the lane's waiting places when it has no caller, or is its caller's
    // turn: the first of that caller in the queue while none of its jobs runs. The others wait
    // behind and count against their own caller only.
    std::size_t places = 0;
    std::size_t of_caller = 0;
    std::vector<std::uint64_t> seen;
    for (const Job& j : l.queue) {
        if (j.ticket->cancelled()) continue;
        if (!j.caller) {
            ++places;
            continue;
        }
        if (caller && *j.caller == *caller) ++of_caller;
        if (contains(seen, *j.caller)) continue;
        seen.push_back(*j.caller);
        if (!contains(l.running, *j.caller)) ++places;
    }
    if (!caller) return places < l.max_waiting;
    if (of_caller >= l.max_waiting) return false;
    const bool takes_a_place = of_caller == 0 && !contains(l.running, *caller);
    return !takes_a_place || places < l.max_waiting;
}

std::deque<BlockingWork::Job>::iterator BlockingWork::next_job(Lane& l) {
    return std::find_if(l.queue.begin(), l.queue.end(),
                        [&](const Job& j) { return !j.caller || !contains(l.running, *j.caller); });
}

bool BlockingWork::submit(WorkLane which, std::shared_ptr<WorkTicket> ticket, std::function<void()> job,
                          std::optional<std::uint64_t> caller) {
    if (!turns_per_caller_) caller.reset();
    std::deque<Job> dropped;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        if (joining_) return false;
        Lane& l = lane(which);
        if (l.queue.size() >= l.max_waiting) {
            // Work whose client has gone does not count against those still waiting.
            auto gone = std::stable_partition(l.queue.begin(), l.queue.end(),
                                              [](const Job& j) { return !j.ticket->cancelled(); });
            std::move(gone, l.queue.end(), std::back_inserter(dropped));
            l.queue.erase(gone, l.queue.end());
        }
        if (!admits(l, caller)) return false;
        l.queue.push_back(Job{std::move(ticket), std::move(job), caller});
        l.ready.notify_one();
    }
    return true;
}

void BlockingWork::work(Lane& l) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            l.ready.wait(lock, [&] { return joining_ || next_job(l) != l.queue.end(); });
            if (joining_) return;
            const auto next = next_job(l);
            job = std::move(*next);
            l.queue.erase(next);
            if (job.caller) l.running.push_back(*job.caller);
        }
        // The caller's turn ends however the job ends; its next job may then go.
        struct TurnEnd {
            BlockingWork& work;
            Lane& lane;
            const std::optional<std::uint64_t>& caller;
            ~TurnEnd() {
                if (!caller) return;
                std::lock_guard lock(work.mutex_);
                lane.running.erase(std::find(lane.running.begin(), lane.running.end(), *caller));
                lane.ready.notify_all();
            }
        } turn_end{*this, l, job.caller};
        if (!job.ticket->begin()) continue;
        try {
            job.run();
        } catch (...) {
            // A job answers its own failures (request_front.hpp); whatever still escapes is
            // dropped here rather than ending the service with this thread.
        }
    }
}

void BlockingWork::join() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (joining_ && threads_.empty()) return;
        joining_ = true;
        dropped.swap(starts_.queue);
        std::move(stops_.queue.begin(), stops_.queue.end(), std::back_inserter(dropped));
        stops_.queue.clear();
        starts_.ready.notify_all();
        stops_.ready.notify_all();
    }
    for (Job& job : dropped) job.ticket->cancel();
    dropped.clear();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

std::size_t BlockingWork::waiting(WorkLane which) const {
    std::lock_guard lock(mutex_);
    const auto& queue = lane(which).queue;
    return static_cast<std::size_t>(
        std::count_if(queue.begin(), queue.end(), [](const Job& j) { return !j.ticket->cancelled(); }));
}

}  // namespace orvane::hub::net
