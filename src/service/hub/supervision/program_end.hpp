// How a launched program ended, as the service saw it when it reaped the program.
#pragma once

#include <cstdint>

namespace orvane::hub {

struct ProgramEnd {
    enum class Kind : std::uint8_t {
        Killed,     // ended by the service's own kill (posix: SIGKILL; windows: terminated)
        Exited,     // had already exited by itself; `code` is its exit status
        Signalled,  // posix: ended by another signal, `code`
        Unknown,    // already reaped elsewhere, or not a child of this process
    };
    Kind kind = Kind::Unknown;
    long long code = 0;
    // How many processes the end of its tree ended, the program itself included when it was
    // still running; -1 when not counted (windows, or a program that ended by itself).
    long long processes = -1;
};

// A program the service ended: its process id (-1 for processes left behind by programs that
// had already ended) and how it ended.
struct EndedProgram {
    long pid = -1;
    ProgramEnd end;
};

}  // namespace orvane::hub
