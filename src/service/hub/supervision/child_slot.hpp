// The child slot: the one launched program, and the operations that launch and stop it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "program_end.hpp"
#include "service/hub/admission/program_file.hpp"
#include "survivors.hpp"

namespace orvane::hub {

// Every operation here also ends a program that an earlier instance of the service launched
// and left running (survivors.hpp): adopt_earlier_programs, or else the first start or stop,
// looks for one, and from then on the slot treats it as its own child.
//
// Ending a program ends its whole tree where the platform can tell it (posix: the programs'
// control group, or the program's process group; see program_group.hpp), and a stop or launch
// also ends what programs that ended by themselves left there.
//
// Each program's end is told the moment it has been collected, and its launch before anyone
// could end it, so a record written from these calls is never missing because the service died
// later in the same request, and a program's launch is always told before its end. The calls
// run with the slot's lock held: they must not call into the slot, and should be short.

// Told of one program's end.
using EndedFn = std::function<void(const EndedProgram&)>;

// What a launch tells, each at the moment it happens.
struct LaunchEvents {
    EndedFn replaced;                    // an earlier program ended by this launch, before the new one is created
    // The new program's pid and the file that runs (SpawnedChild::runs), before it can be ended.
    std::function<void(long, const std::string&)> launched;
    EndedFn overtaken;                   // a stop came during the launch and ended the new program
    EndedFn abandoned;                   // the new program's capture could not start: the launch ended it
};

// Stops any earlier child, then launches the program that `program` holds with the one
// argument `arg`, stores it in the slot and starts a detached thread that copies its
// standard error into the log and then waits for the program's end. Returns "" on success; on
// failure the error's text, which is also logged once, and the slot is left empty. Launches
// take turns; the slot's lock is not held while the program is created, so stop_child does not
// wait for that. A stop that comes while the program is being created ends it as soon as it
// exists (the reply is still "").
std::string launch_child(const ProgramFile& program, const std::string& arg, const LaunchEvents& events = {});

// Looks for programs an earlier instance left running and adopts them now, telling `events` of
// each decision; each one's end is then told through on_program_exit (set it first) as soon
// as it happens, with an unknown status: it is no child of this process. Once per process: a
// later call, and the look of the first start or stop, do nothing.
void adopt_earlier_programs(const SurvivorEvents& events);

// Empties the slot, forcing the child in it to end and waiting for it without time limit.
// Never fails; a child that had already ended is no error. Waits for no launch. Calls `ended`
// for each program it ended, and returns the last of them, or nothing when the slot was empty.
std::optional<EndedProgram> stop_child(const EndedFn& ended = {});

// Told of the end of a program that ended by itself: once its standard error has ended (all
// its writers closed it) and the program has ended, it is collected, the slot is emptied, and
// this is called with how it ended (posix: its exit status, or the signal). A later stop finds
// the slot empty. Set before the first launch; a process-wide setting.
void on_program_exit(EndedFn observer);

// The process id of the child in the slot (or of an adopted survivor), if any. For
// diagnostics and tests.
std::optional<long> child_process_id();

}  // namespace orvane::hub
