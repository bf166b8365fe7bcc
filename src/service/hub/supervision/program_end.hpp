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
};

// A program the service ended: its process id and how it ended.
struct EndedProgram {
    long pid = -1;
    ProgramEnd end;
};

}  // namespace orvane::hub
