// The error value of the program entry and of the service-manager calls, and the one-line
// rendering the entry prints after "Error: ".
//
// Used by the Windows host only, and built only there. The rendering itself calls no system
// function: a Winapi error carries the system's message text, looked up when the error is
// made, so the formatting is a pure function of the value (tested under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::service {

// An operating-system error code as GetLastError returns it, with the system's message for
// it (trailing white space already removed; empty when the system has none).
struct WinapiError {
    std::uint32_t code;
    std::string message;
};

// An argument whose text holds a NUL character, named as the caller names it.
struct ArgumentHasNulByte {
    std::string argument;
};

using ServiceError = std::variant<WinapiError, ArgumentHasNulByte>;

// A word that classifies a Windows error code. Codes with an obvious class get it (NotFound,
// PermissionDenied, AddrInUse, ...); everything else, 1063 among them, is Uncategorized.
std::string_view os_error_kind(std::uint32_t code);

// Winapi(Os { code: 1063, kind: Uncategorized, message: "..." }) or
// ArgumentHasNulByte("service name"). Quotes and backslashes inside the texts are escaped with
// a backslash; so are CR, LF and tab (as \r, \n, \t), so the rendering stays on one line.
std::string render_service_error(const ServiceError& error);

}  // namespace orvane::service
