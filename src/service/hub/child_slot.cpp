#include "child_slot.hpp"

#include <mutex>
#include <thread>

#include "capture.hpp"
#include "child_process.hpp"
#include "log_buffer.hpp"
#include "os_error.hpp"

namespace orvane::hub {

namespace {

struct ChildSlot {
    std::mutex mutex;
    std::optional<ChildProcess> child;
};

// Never destroyed: a child still stored when the process ends must keep running, untouched.
ChildSlot& CHILD_PROCESS() {
    static ChildSlot* const slot = new ChildSlot;
    return *slot;
}

constexpr char NUL_IN_ARGUMENT[] = "nul byte found in provided data";

}  // namespace

void stop_child() {
    ChildSlot& slot = CHILD_PROCESS();
    std::lock_guard lock(slot.mutex);
    if (!slot.child) return;
    // Reaped under the lock, so nobody sees an empty slot while the old child still runs.
    slot.child->kill_and_reap();
    slot.child.reset();
}

std::string launch_child(const ProgramFile& program, const std::string& arg) {
    ChildSlot& slot = CHILD_PROCESS();
    std::lock_guard lock(slot.mutex);
    // The old child is ended under the same lock the new one is stored under: with starts
    // overlapping, another start's child could otherwise run alongside ours until we stored it.
    if (slot.child) {
        slot.child->kill_and_reap();
        slot.child.reset();
    }

    auto failed = [](std::string text) {
        log_line(text);
        return text;
    };
    if (arg.find('\0') != std::string::npos) return failed(NUL_IN_ARGUMENT);

    auto spawned = spawn_child(program, arg);
    if (!spawned) return failed(os_error_text(spawned.error()));

    slot.child.emplace(std::move(spawned->process));
    std::thread(capture_child_stderr, std::move(spawned->stderr_reader)).detach();
    return {};
}

std::optional<long> child_process_id() {
    ChildSlot& slot = CHILD_PROCESS();
    std::lock_guard lock(slot.mutex);
    if (!slot.child) return std::nullopt;
    return slot.child->id();
}

}  // namespace orvane::hub
