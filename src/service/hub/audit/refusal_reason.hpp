// Why a start request was refused, as far as the audit trail tells it: the reason class and
// its name in the "refused" record. Callers see only the refusal text, which does not change.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

namespace orvane::hub {

enum class RefusalReason : std::uint8_t {
    DigestMismatch,  // read and hashed, another digest
    WrongSize,       // not the allowed program's size: not read at all
    NotRegularFile,  // a directory, device, pipe...
    NotFound,        // no such file or folder
    NotLocal,        // windows: not on a local drive
    Unreadable,      // any other open or read failure
};

// The record's value: "digest-mismatch", "size", "not-regular-file", "not-found", "not-local"
// or "unreadable".
std::string_view refusal_reason_name(RefusalReason reason) noexcept;

// The reason class for a program file that open_program_file could not take. Each platform
// maps its own error codes (posix: errno; windows: GetLastError values).
RefusalReason open_refusal_reason(const std::error_code& error) noexcept;

}  // namespace orvane::hub
