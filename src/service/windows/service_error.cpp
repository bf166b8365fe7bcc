/*
 * Renders an error value as one line of text. The variant's current alternative selects the
 * Renderer overload, which wraps its texts in quotes; a system error also gets a class word looked
 * up from its code by a fixed switch.
 */
#include "service/windows/service_error.hpp"

namespace orvane::service {
namespace {

// Works byte by byte. UTF-8 text passes through intact, because no byte of a multi-byte sequence
// equals one of the escaped ASCII characters.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// Needs one overload for each alternative of ServiceError: std::visit does not compile if one is
// left without a match.
struct Renderer {
    std::string operator()(const WinapiError& e) const {
        // Code 5 with the message Access is denied. becomes Winapi(Os { code: 5, kind:
        // PermissionDenied, message: "Access is denied." }).
        return "Winapi(Os { code: " + std::to_string(e.code) + ", kind: " +
               std::string(os_error_kind(e.code)) + ", message: " + quoted(e.message) + " })";
    }
    std::string operator()(const ArgumentHasNulByte& e) const {
        return "ArgumentHasNulByte(" + quoted(e.argument) + ")";
    }
};

}  // namespace

std::string_view os_error_kind(std::uint32_t code) {
    // Plain numbers keep this free of the Windows headers. The views returned refer to string
    // literals, so they stay valid however long a caller keeps them.
    switch (code) {
        case 2:      // ERROR_FILE_NOT_FOUND
        case 3:      // ERROR_PATH_NOT_FOUND
        case 1060:   // ERROR_SERVICE_DOES_NOT_EXIST
            return "NotFound";
        case 5:      // ERROR_ACCESS_DENIED
        case 1314:   // ERROR_PRIVILEGE_NOT_HELD
            return "PermissionDenied";
        case 80:     // ERROR_FILE_EXISTS
        case 183:    // ERROR_ALREADY_EXISTS
        case 1056:   // ERROR_SERVICE_ALREADY_RUNNING
        case 1073:   // ERROR_SERVICE_EXISTS
            return "AlreadyExists";
        case 8:      // ERROR_NOT_ENOUGH_MEMORY
        case 14:     // ERROR_OUTOFMEMORY
            return "OutOfMemory";
        case 87:     // ERROR_INVALID_PARAMETER
        case 123:    // ERROR_INVALID_NAME
            return "InvalidInput";
        case 109:    // ERROR_BROKEN_PIPE
        case 232:    // ERROR_NO_DATA
            return "BrokenPipe";
        case 258:    // WAIT_TIMEOUT
        case 1460:   // ERROR_TIMEOUT
        case 10060:  // WSAETIMEDOUT
            return "TimedOut";
        case 10048:  // WSAEADDRINUSE
            return "AddrInUse";
        case 10049:  // WSAEADDRNOTAVAIL
            return "AddrNotAvailable";
        case 10053:  // WSAECONNABORTED
            return "ConnectionAborted";
        case 10054:  // WSAECONNRESET
            return "ConnectionReset";
        case 10061:  // WSAECONNREFUSED
            return "ConnectionRefused";
        default:
            return "Uncategorized";
    }
}

std::string render_service_error(const ServiceError& error) { return std::visit(Renderer{}, error); }

}  // namespace orvane::service
