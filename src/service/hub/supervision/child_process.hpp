// Creating the launched program, ending it, and reading its standard error.
//
// No platform type appears here: each class keeps its handles behind an opaque pointer and
// each platform supplies the definitions in its own sources.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "common/expected.hpp"
#include "program_end.hpp"
#include "service/hub/admission/program_file.hpp"

namespace orvane::hub {

// Waits, on any thread, for one program to end, without collecting it: the holder of its
// ChildProcess does that. Holds its own reference to the process (posix: a pidfd; windows: a
// process handle), so the process it names can never be another one that got the same id.
class EndWatch {
public:
    struct Impl;

    explicit EndWatch(std::unique_ptr<Impl> impl);
    ~EndWatch();
    EndWatch(EndWatch&&) noexcept;
    EndWatch& operator=(EndWatch&&) noexcept;
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

    // Blocks until the program has ended. Returns false at once when it cannot be watched
    // (posix kernels without pidfds): then nobody learns of its end before a start or stop.
    bool wait();

private:
    std::unique_ptr<Impl> impl_;
};

// The launched program as the slot keeps it. Destroying it releases the handles but does not
// end the program: only kill_and_reap ends it.
class ChildProcess {
public:
    struct Impl;

    explicit ChildProcess(std::unique_ptr<Impl> impl);
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Forces the program to end (posix: SIGKILL; windows: terminate with exit code 1), then
    // waits without a time limit until it has ended and collects its exit status. A program
    // that had already ended is no error. Returns how it ended. Call at most once.
    // A program adopted from an earlier instance of the service (survivors.hpp) is not this
    // process's child: it is waited for until it has ended, and its parent collects it; how
    // it ended is then Killed when our kill was delivered, else Unknown.
    ProgramEnd kill_and_reap();

    // Collects the program if it has already ended by itself, without ending it: how it ended,
    // or nothing while it still runs (and for an adopted program, which is not collected here).
    // After a result the ChildProcess is spent, as after kill_and_reap.
    std::optional<ProgramEnd> reap_if_ended();

    // A watch for this program's end, usable after this object has moved or been destroyed.
    // Call before the program is collected.
    EndWatch end_watch() const;

    // The process id, for diagnostics and tests.
    long id() const;

private:
    std::unique_ptr<Impl> impl_;
};

// The service's read end of the launched program's standard-error pipe. Destroying it closes
// that end, after which the program's further writes to standard error fail.
class StderrReader {
public:
    struct Impl;

    explicit StderrReader(std::unique_ptr<Impl> impl);
    ~StderrReader();
    StderrReader(StderrReader&&) noexcept;
    StderrReader& operator=(StderrReader&&) noexcept;
    StderrReader(const StderrReader&) = delete;
    StderrReader& operator=(const StderrReader&) = delete;

    // One blocking read of at most buffer.size() bytes. Returns the number of bytes read,
    // 0 at the end of the stream (every writer closed the pipe, which includes a broken-pipe
    // report), or the read error. Interrupted reads are retried inside.
    expected<std::size_t, std::error_code> read(std::span<char> buffer);

private:
    std::unique_ptr<Impl> impl_;
};

struct SpawnedChild {
    ChildProcess process;
    StderrReader stderr_reader;
    // The file that runs, as the system names it, when that differs in kind from the caller's
    // path (windows: its final path, which is also the program's argv[0]); empty on posix.
    std::string runs;
};

// Ends what programs that have already ended left behind where a stop must end it (posix: the
// processes still in the programs' control group, see program_group.hpp; windows: nothing).
// Returns how many processes it ended.
std::size_t end_leftover_processes();

// Creates the program held by `program` with exactly the arguments (program.path(), arg) (on
// Windows argv[0] is the final path of the held file instead, and the launch fails, creating
// nothing, when the program could read its command line as other arguments):
// standard input and output inherited from the service, standard error a new pipe whose
// read end is returned, environment and current directory inherited, no other descriptor or
// handle passed on. The program that runs is the one that was hashed: another file renamed
// over the path changes nothing, and if the hashed file's own bytes were changed since, the
// launch fails rather than run them. `arg` must not hold a NUL character (the caller refuses
// it first).
// On failure nothing is left running or open, and the error is the operating system's.
expected<SpawnedChild, std::error_code> spawn_child(const ProgramFile& program, const std::string& arg);

}  // namespace orvane::hub
