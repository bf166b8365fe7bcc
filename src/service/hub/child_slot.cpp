#include "child_slot.hpp"

#include <cstdint>
#include <mutex>
#include <thread>

#include "stderr_capture.hpp"
#include "child_process.hpp"
#include "log_buffer.hpp"
#include "os_error.hpp"

namespace orvane::hub {

namespace {

struct ChildSlot {
    // Guards `child`, and is held only for short steps: taking the child out and reaping it,
    // storing a new one. Never while a program is being created, so a stop never waits for
    // another client's launch.
    std::mutex mutex;
    std::optional<ChildProcess> child;
    // Counts stops; a launch that sees it change while it was creating its program was
    // overtaken by a stop.
    std::uint64_t stops = 0;
    // Held by a launch from ending the old program until the new one is stored: launches
    // take turns, so at most one program exists even while one is being created. Taken
    // before `mutex`, never while holding it.
    std::mutex launching;
};

// Never destroyed: a child still stored when the process ends must keep running, untouched.
ChildSlot& the_child_slot() {
    static ChildSlot* const slot = new ChildSlot;
    return *slot;
}

constexpr char NUL_IN_ARGUMENT[] = "nul byte found in provided data";

}  // namespace

std::optional<EndedProgram> stop_child() {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    ++slot.stops;
    if (!slot.child) return std::nullopt;
    // Reaped under the lock, so nobody sees an empty slot while the old child still runs.
    EndedProgram ended{slot.child->id(), slot.child->kill_and_reap()};
    slot.child.reset();
    return ended;
}

std::string launch_child(const ProgramFile& program, const std::string& arg, LaunchReport* report) {
    LaunchReport ignored;
    if (!report) report = &ignored;
    ChildSlot& slot = the_child_slot();
    std::lock_guard turn(slot.launching);
    std::uint64_t stops_before;
    {
        std::lock_guard lock(slot.mutex);
        // The old child has ended before anything new is created, even if the launch fails.
        if (slot.child) {
            report->replaced = EndedProgram{slot.child->id(), slot.child->kill_and_reap()};
            slot.child.reset();
        }
        stops_before = slot.stops;
    }

    auto failed = [](std::string text) {
        log_line(text);
        return text;
    };
    if (arg.find('\0') != std::string::npos) return failed(NUL_IN_ARGUMENT);

    // Creating the program can take a while (it may first be copied into a sealed file and
    // hashed again), so it runs without the slot's lock: a stop meanwhile finds the slot
    // empty and answers at once. Other launches wait for their turn above.
    auto spawned = spawn_child(program, arg);
    if (!spawned) return failed(os_error_text(spawned.error()));

    report->pid = spawned->process.id();
    std::thread(capture_child_stderr, std::move(spawned->stderr_reader)).detach();
    std::lock_guard lock(slot.mutex);
    if (slot.stops != stops_before) {
        // A stop came while the program was being created: it applies to this program too,
        // as if it had waited for the launch. The launch itself succeeded.
        report->overtaken = EndedProgram{spawned->process.id(), spawned->process.kill_and_reap()};
        return {};
    }
    slot.child.emplace(std::move(spawned->process));
    return {};
}

std::optional<long> child_process_id() {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.child) return std::nullopt;
    return slot.child->id();
}

}  // namespace orvane::hub
