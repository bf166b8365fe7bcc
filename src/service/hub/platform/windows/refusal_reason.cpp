/*
 * Maps the error with which opening a program file failed to the refusal reason for the audit; an
 * error of another category, or a code without a case here, counts as unreadable.
 */
#include "service/hub/audit/refusal_reason.hpp"

#include <windows.h>

namespace orvane::hub {

RefusalReason open_refusal_reason(const std::error_code& error) noexcept {
    if (error.category() != std::system_category()) return RefusalReason::Unreadable;
    switch (static_cast<DWORD>(error.value())) {
        // open_program_file reports a size other than the required one with this code.
        case ERROR_BAD_FORMAT: return RefusalReason::WrongSize;
        case ERROR_DIRECTORY:
        case ERROR_INVALID_FUNCTION: return RefusalReason::NotRegularFile;  // not a disk file
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return RefusalReason::NotFound;
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_NETPATH: return RefusalReason::NotLocal;
        default: return RefusalReason::Unreadable;
    }
}

}  // namespace orvane::hub
