/*
 * Renders a Windows error code as the system's message plus its number, so a code without a
 * message stays identifiable.
 */
#include "service/hub/os_error.hpp"

#include "service/hub/platform/windows/wide_text.hpp"

namespace orvane::hub {

std::string os_error_text(int code) {
    const auto value = static_cast<unsigned long>(code);
    std::string message = windows::system_message(value);
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(value) + ")";
}

}  // namespace orvane::hub
