#include "service/hub/audit/refusal_reason.hpp"

#include <errno.h>

namespace orvane::hub {

// open_program_file refuses a directory with EISDIR, any other file that is not a regular file
// with EACCES (as exec would) and a file of another size with ENOEXEC; so a device or FIFO is
// indistinguishable here from a file the service may not read, and is reported "unreadable".
RefusalReason open_refusal_reason(const std::error_code& error) noexcept {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return RefusalReason::Unreadable;
    switch (error.value()) {
        case ENOEXEC: return RefusalReason::WrongSize;
        case EISDIR: return RefusalReason::NotRegularFile;
        case ENOENT:
        case ENOTDIR: return RefusalReason::NotFound;
        default: return RefusalReason::Unreadable;
    }
}

}  // namespace orvane::hub
