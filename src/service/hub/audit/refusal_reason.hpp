// The audit trail's reason class for a program file that open_program_file could not take.
// Each platform maps its own error codes (posix: errno; windows: GetLastError values).
#pragma once

#include <system_error>

#include "audit_record.hpp"

namespace orvane::hub {

RefusalReason open_refusal_reason(const std::error_code& error) noexcept;

}  // namespace orvane::hub
