// A program file opened by the path a start request sent, hashed, and held ready to launch.
//
// The digest check and the launch must concern the same bytes: a file replaced between the
// two would let an unchecked program run. So the file is opened once, hashed through that
// opening, and the resulting ProgramFile keeps whatever the platform needs to launch exactly
// what was hashed (posix: the open descriptor; a file that someone other than root or the
// service's own user could rewrite, or one on a file system that is not a local disk or
// memory, is launched from a sealed in-memory copy whose digest is checked again). spawn_child (child_process.hpp) launches from a ProgramFile and never from a
// bare path.
//
// Each platform supplies open_program_file and the ProgramFile members in its own source;
// ProgramFile::Impl is defined in a header private to that platform's sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "common/expected.hpp"

namespace orvane::hub {

class ProgramFile {
public:
    struct Impl;

    explicit ProgramFile(std::unique_ptr<Impl> impl);
    ~ProgramFile();  // closes whatever the file kept open
    ProgramFile(ProgramFile&&) noexcept;
    ProgramFile& operator=(ProgramFile&&) noexcept;
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // The path exactly as it was passed to open_program_file.
    const std::string& path() const;

    // The content's SHA-256 as 64 lowercase hexadecimal characters.
    const std::string& digest_hex() const;

    // For the same platform's spawn_child only.
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Opens the file at `path` exactly as sent (a relative path resolves against the current
// directory; nothing is searched, appended or created) and, if it is a regular file of exactly
// `required_size` bytes, reads it in 4096-byte reads and hashes it. Anything else gives an
// error without a byte of it being read: a directory, a FIFO or a device (so the check can
// neither block nor read forever, and no device is opened at all on posix), and a file of any
// other size (ENOEXEC on posix, ERROR_BAD_FORMAT on windows: it cannot be the allowed program,
// and neither the time nor the digest of a huge or secret file is given away). A path holding
// a NUL character gives an error. Any open or read failure is the returned error; a partial
// digest is never returned.
expected<ProgramFile, std::error_code> open_program_file(const std::string& path, std::uint64_t required_size);

}  // namespace orvane::hub
