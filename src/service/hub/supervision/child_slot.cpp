#include "child_slot.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stderr_capture.hpp"
#include "child_process.hpp"
#include "log_buffer.hpp"
#include "service/hub/os_error.hpp"
#include "survivors.hpp"

namespace orvane::hub {

namespace {

struct ChildSlot {
    // Guards everything below but `launching`, and is held only for short steps: taking the
    // child out and reaping it, storing a new one. Never while a program is being created, so
    // a stop never waits for another client's launch.
    std::mutex mutex;
    std::optional<ChildProcess> child;
    // Names the launch whose program is in `child`, so that the thread that watched a program
    // end collects that program and no later one.
    std::uint64_t child_serial = 0;
    std::uint64_t launches = 0;
    // Programs an earlier instance of the service launched and left running, adopted when the
    // service starts (or at the first start or stop): watched like `child`, and ended like
    // it, by a stop or before the next launch.
    std::vector<ChildProcess> survivors;
    bool looked_for_survivors = false;
    // Counts stops; a launch that sees it change while it was creating its program was
    // overtaken by a stop.
    std::uint64_t stops = 0;
    EndedFn exit_observer;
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

void tell(const EndedFn& fn, const EndedProgram& ended) {
    if (fn) fn(ended);
}

// Adopts the survivors, once, and starts a thread per survivor that tells of its end as soon
// as it happens (through the exit observer). Called with `mutex` held.
void look_for_survivors(ChildSlot& slot, const SurvivorEvents& events);

// Ends and reaps every program in the slot, an adopted survivor included, telling `ended` of
// each as soon as it is collected, and returns the last one (there is at most one but for
// survivors of an unlucky earlier instance); then whatever ended programs left behind (a
// "program" with pid -1). Called with `mutex` held, so nobody sees an empty slot while an old
// program still runs. The first call looks for survivors before anything is launched, unless
// the service did at its start, so none of this instance's own programs can be taken for one.
std::optional<EndedProgram> end_programs(ChildSlot& slot, const EndedFn& ended) {
    look_for_survivors(slot, {});
    std::optional<EndedProgram> last;
    for (ChildProcess& survivor : slot.survivors) {
        last = EndedProgram{survivor.id(), survivor.kill_and_reap()};
        tell(ended, *last);
    }
    slot.survivors.clear();
    if (slot.child) {
        last = EndedProgram{slot.child->id(), slot.child->kill_and_reap()};
        slot.child.reset();
        tell(ended, *last);
    }
    if (const std::size_t left = end_leftover_processes()) {
        last = EndedProgram{-1, {ProgramEnd::Kind::Killed, 0, static_cast<long long>(left)}};
        tell(ended, *last);
    }
    return last;
}

// A survivor's watch found it ended: collect it unless a start or stop already has.
void survivor_ended(long pid) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    for (auto it = slot.survivors.begin(); it != slot.survivors.end(); ++it) {
        if (it->id() != pid) continue;
        std::optional<ProgramEnd> end = it->reap_if_ended();
        if (!end) return;
        slot.survivors.erase(it);
        tell(slot.exit_observer, EndedProgram{pid, *end});
        return;
    }
}

void look_for_survivors(ChildSlot& slot, const SurvivorEvents& events) {
    if (slot.looked_for_survivors) return;
    slot.looked_for_survivors = true;
    slot.survivors = adopt_survivors(events);
    for (const ChildProcess& survivor : slot.survivors) {
        // Without the thread the survivor's end is still told, at the next start or stop.
        try {
            std::thread([watch = survivor.end_watch(), pid = survivor.id()]() mutable {
                if (watch.wait()) survivor_ended(pid);
            }).detach();
        } catch (const std::exception&) {
        }
    }
}

// The watch thread found the program of launch `serial` ended: collect it unless a start or
// stop already has. A program that is still running (it could not be watched) is left alone.
void program_ended(std::uint64_t serial) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.child || slot.child_serial != serial) return;
    const long pid = slot.child->id();
    std::optional<ProgramEnd> end = slot.child->reap_if_ended();
    if (!end) return;
    slot.child.reset();
    tell(slot.exit_observer, EndedProgram{pid, *end});
}

}  // namespace

void adopt_earlier_programs(const SurvivorEvents& events) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    look_for_survivors(slot, events);
}

std::optional<EndedProgram> stop_child(const EndedFn& ended) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    ++slot.stops;
    return end_programs(slot, ended);
}

void on_program_exit(EndedFn observer) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard lock(slot.mutex);
    slot.exit_observer = std::move(observer);
}

std::string launch_child(const ProgramFile& program, const std::string& arg, const LaunchEvents& events) {
    ChildSlot& slot = the_child_slot();
    std::lock_guard turn(slot.launching);
    std::uint64_t stops_before;
    {
        std::lock_guard lock(slot.mutex);
        // The old child has ended, and its end is told, before anything new is created, even
        // if the launch fails.
        end_programs(slot, events.replaced);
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

    // Nobody can end the program yet: it is in no slot and nothing watches it.
    const long pid = spawned->process.id();
    if (events.launched) events.launched(pid, spawned->runs);
    EndWatch watch = spawned->process.end_watch();

    std::lock_guard lock(slot.mutex);
    const std::uint64_t serial = ++slot.launches;
    if (slot.stops != stops_before) {
        // A stop came while the program was being created: it applies to this program too,
        // as if it had waited for the launch. The launch itself succeeded.
        tell(events.overtaken, EndedProgram{pid, spawned->process.kill_and_reap()});
    } else {
        slot.child.emplace(std::move(spawned->process));
        slot.child_serial = serial;
    }
    // Started once the program is stored, so an end it sees at once finds it in the slot.
    auto shared_watch = std::make_shared<EndWatch>(std::move(watch));
    if (std::optional<std::error_code> no_thread = start_capture_thread(
            std::move(spawned->stderr_reader), [shared_watch, serial] {
                if (shared_watch->wait()) program_ended(serial);
            })) {
        // Without its capture the program's standard error would go nowhere and its end would
        // never be collected, and the service must not end over it: the launch fails, leaving
        // nothing running. (A program a stop overtook has ended already; that launch stands.)
        if (!slot.child || slot.child_serial != serial) return {};
        tell(events.abandoned, EndedProgram{pid, slot.child->kill_and_reap()});
        slot.child.reset();
        return failed("the program's standard error cannot be captured: " + no_thread->message());
    }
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
