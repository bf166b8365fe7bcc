// A gate that holds work on other threads until the test opens it, and records what reached
// it. For tests of code that runs jobs on workers: hold the workers busy, look at the queue,
// then let them go.
//
//   Gate gate;                       // declared before the workers: it must outlive them
//   work.submit(..., gate.job());    // or call gate.enter("name") inside a handler
//   ASSERT_TRUE(gate.wait_began(1));
//   ...
//   gate.open();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace orvane::testing_support {

class Gate {
public:
    ~Gate() { open(); }

    // Records `label` as begun, then blocks until the gate opens (at once if it is open).
    void enter(const std::string& label = {}) {
        std::unique_lock lock(mutex_);
        ++began_count_;
        began_.insert(label);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    // A job that enters the gate without a label.
    std::function<void()> job() {
        return [this] { enter(); };
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Holds the entries that come after this again.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

    // Waits up to ten seconds until `n` entries have begun.
    bool wait_began(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return began_count_ >= n; });
    }

    std::size_t began_count() {
        std::lock_guard lock(mutex_);
        return began_count_;
    }

    // The labels that have begun.
    std::set<std::string> began() {
        std::lock_guard lock(mutex_);
        return began_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t began_count_ = 0;
    std::set<std::string> began_;
    bool open_ = false;
};

}  // namespace orvane::testing_support
