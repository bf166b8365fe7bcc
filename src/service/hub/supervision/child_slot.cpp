#include "child_slot.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

#include "stderr_capture.hpp"
#include "child_process.hpp"
#include "log_buffer.hpp"
#include "service/hub/os_error.hpp"
#include "survivors.hpp"

namespace orvane::hub {

namespace {

struct ChildSlot {
    // Guards `child`, and is held only for short steps: taking the child out and reaping it,
    // storing a new one. Never while a program is being created, so a stop never waits for
    // another client's launch.
    std::mutex mutex;
    std::optional<ChildProcess> child;
    // Programs an earlier instance of the service launched and left running, adopted at the
    // first start or stop: ended like `child`, by a stop or before the next launch.
    std::vector<ChildProcess> survivors;
    bool looked_for_survivors = false;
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

// Ends and reaps every program in the slot, an adopted survivor included, and returns the
// last one it ended (there is at most one but for survivors of an unlucky earlier instance).
// Called with `mutex` held, so nobody sees an empty slot while an old program still runs.
// The first call looks for survivors before anything is launched, so none of this
// instance's own programs can be taken for one.
std::optional<EndedProgram> end_programs(ChildSlot& slot) {
    if (!slot.looked_for_survivors) {
        slot.looked_for_survivors = true;
        slot.survivors = adopt_survivors();
    }
    std::optional<EndedProgram> ended;
    for (ChildProcess& survivor : slot.survivors) ended = EndedProgram{survivor.id(), survivor.kill_and_reap()};
    slot.survivors.clear();
    if (slot.child) {
        ended = EndedProgram{slot.child->id(), slot.child->kill_and_reap()};
        slot.child.reset();
    }
    return ended;
}

}  // namespace

std::optional<EndedProgram> stop_child() {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    ++slot.stops;
    return end_programs(slot);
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
        if (std::optional<EndedProgram> ended = end_programs(slot)) report->replaced = ended;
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

    if (std::optional<std::error_code> no_thread = start_capture_thread(std::move(spawned->stderr_reader))) {
        // Without its capture the program's standard error would go nowhere, and the service
        // must not end over it: the launch fails, leaving nothing running.
        spawned->process.kill_and_reap();
        return failed("the program's standard error cannot be captured: " + no_thread->message());
    }
    report->pid = spawned->process.id();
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
    if (slot.child) return slot.child->id();
    if (!slot.survivors.empty()) return slot.survivors.front().id();
    return std::nullopt;
}

}  // namespace orvane::hub
