// What a posix ProgramFile holds; shared by program_file.cpp and child_process.cpp only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "common/expected.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub {

struct ProgramFile::Impl {
    std::string path;
    std::string digest_hex;
    // The file as it was opened for reading and hashed; close-on-exec, so no child inherits it.
    posix::UniqueFd fd;
    // The file's size when it was opened: exactly the bytes that were hashed.
    std::uint64_t size = 0;
    // The descriptor cannot be trusted to execute the hashed bytes: someone besides root and the
    // service's own user may rewrite them, or the file system is not one this machine keeps
    // itself (FUSE, network shares, ...), which may serve other bytes to the exec's own opening.
    bool run_from_copy = false;
    // The content begins with "#!": the kernel would hand it to an interpreter.
    bool is_script = false;
};

// A new close-on-exec descriptor, owned by the caller, from which exactly the hashed bytes can
// be executed. When run_from_copy is false, a duplicate of the hashed descriptor. Otherwise
// a sealed in-memory copy named after the program's file, read again from the file and hashed
// again from the copy itself; if the copy's bytes do not have the checked digest, the file was
// changed after the check and the error is ETXTBSY.
expected<posix::UniqueFd, std::error_code> executable_descriptor(const ProgramFile::Impl& program);

}  // namespace orvane::hub
