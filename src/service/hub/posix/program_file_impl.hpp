// What a posix ProgramFile holds; shared by program_file.cpp and child_process.cpp only.
#pragma once

#include <unistd.h>

#include <string>

#include "service/hub/program_file.hpp"

namespace orvane::hub {

struct ProgramFile::Impl {
    std::string path;
    std::string digest_hex;
    // The descriptor to execute: the file as it was opened and hashed, or a sealed in-memory
    // copy of the hashed bytes. Close-on-exec, so no child inherits it.
    int exec_fd = -1;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (exec_fd >= 0) ::close(exec_fd);
    }
};

}  // namespace orvane::hub
