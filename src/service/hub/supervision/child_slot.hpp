// The child slot: the one launched program, and the operations that launch and stop it.
#pragma once

#include <optional>
#include <string>

#include "program_end.hpp"
#include "service/hub/launch/program_file.hpp"

namespace orvane::hub {

// Every operation here also ends a program that an earlier instance of the service launched
// and left running (survivors.hpp): the first start or stop looks for one, and from then on
// the slot treats it as its own child.

// What the audit trail records of a launch.
struct LaunchReport {
    long pid = -1;                          // the program launched, when the launch succeeded
    std::optional<EndedProgram> replaced;   // the earlier child this launch ended, if any
    std::optional<EndedProgram> overtaken;  // a stop came during the launch and ended the new program
};

// Stops any earlier child, then launches the program that `program` holds with the one
// argument `arg`, stores it in the slot and starts a detached thread that copies its
// standard error into the log. Returns "" on success; on failure the error's text, which is
// also logged once, and the slot is left empty. Launches take turns; the slot's lock is not
// held while the program is created, so stop_child does not wait for that. A stop that comes
// while the program is being created ends it as soon as it exists (the reply is still "").
// When `report` is given, it is filled in.
std::string launch_child(const ProgramFile& program, const std::string& arg, LaunchReport* report = nullptr);

// Empties the slot, forcing the child in it to end and waiting for it without time limit.
// Never fails; a child that had already ended is no error. Waits for no launch. Returns the
// child it ended, or nothing when the slot was empty.
std::optional<EndedProgram> stop_child();

// The process id of the child in the slot (or of an adopted survivor), if any. For
// diagnostics and tests.
std::optional<long> child_process_id();

}  // namespace orvane::hub
