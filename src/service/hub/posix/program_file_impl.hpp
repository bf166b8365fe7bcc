// What a posix ProgramFile holds; shared by program_file.cpp and child_process.cpp only.
#pragma once

#include <unistd.h>

#include <string>
#include <system_error>

#include "common/expected.hpp"
#include "service/hub/program_file.hpp"

namespace orvane::hub {

struct ProgramFile::Impl {
    std::string path;
    std::string digest_hex;
    // The file as it was opened and hashed; close-on-exec, so no child inherits it.
    int fd = -1;
    // Someone besides root and the service's own user may rewrite the file's bytes.
    bool writable_by_others = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

// A new close-on-exec descriptor from which exactly the hashed bytes can be executed, for the
// caller to close. For a file only trusted users can write, a duplicate of the hashed
// descriptor. Otherwise a sealed in-memory copy, read again from the file and hashed again;
// if the bytes no longer have the checked digest, the file was changed after the check and
// the error is ETXTBSY.
expected<int, std::error_code> executable_descriptor(const ProgramFile::Impl& program);

}  // namespace orvane::hub
