// errno rendered as "<strerror text> (os error N)".
#include "service/hub/os_error.hpp"

#include <string.h>

#include <cctype>

namespace orvane::hub {

namespace {
// strerror_r comes in two shapes depending on the C library; overloads pick the right one.
[[maybe_unused]] const char* pick(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* pick(const char* result, const char*) { return result; }
}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* message = pick(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string text = message != nullptr ? message : "Unknown error " + std::to_string(code);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace orvane::hub
