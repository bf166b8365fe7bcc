#include "blocking_work.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvane::hub::net {

BlockingWork::BlockingWork(BlockingWorkLimits limits)
    : starts_{limits.max_waiting_starts, {}, {}}, stops_{limits.max_waiting_stops, {}, {}} {
    const unsigned workers = std::max(1u, limits.start_workers);
    threads_.reserve(workers + 1);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(starts_); });
    threads_.emplace_back([this] { work(stops_); });
}

BlockingWork::~BlockingWork() { join(); }

bool BlockingWork::submit(WorkLane which, std::shared_ptr<WorkTicket> ticket, std::function<void()> job) {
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
            if (l.queue.size() >= l.max_waiting) return false;
        }
        l.queue.push_back(Job{std::move(ticket), std::move(job)});
        l.ready.notify_one();
    }
    return true;
}

void BlockingWork::work(Lane& l) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            l.ready.wait(lock, [&] { return joining_ || !l.queue.empty(); });
            if (joining_) return;
            job = std::move(l.queue.front());
            l.queue.pop_front();
        }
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
