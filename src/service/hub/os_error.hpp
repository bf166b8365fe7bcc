// The text of an operating-system error as the service reports it.
#pragma once

#include <string>
#include <system_error>

namespace orvane::hub {

// "<system message without trailing white space> (os error N)", where N is the platform's own
// code: errno on posix, the GetLastError value on windows.
std::string os_error_text(int code);

// The same for an error_code that carries a platform code (system_category, or
// generic_category on posix); its value() is the code. An error of any other category is a
// platform back-end's own, whose message() already has the "<text> (os error N)" form.
inline std::string os_error_text(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return error.message();
    return os_error_text(error.value());
}

}  // namespace orvane::hub
