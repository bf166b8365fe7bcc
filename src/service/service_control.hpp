// What the service says to, and answers, its service manager. Platform-free: the Windows
// host hands these to the Service Control Manager, the posix host maps signals onto them.
#pragma once

#include <cstdint>

namespace orvane::service {

inline constexpr char SERVICE_NAME[] = "OrvaneHelperService";

// Control codes as the Service Control Manager numbers them.
inline constexpr std::uint32_t CONTROL_STOP = 1;
inline constexpr std::uint32_t CONTROL_INTERROGATE = 4;

inline constexpr std::uint32_t NO_ERROR_CODE = 0;
inline constexpr std::uint32_t ERROR_CALL_NOT_IMPLEMENTED_CODE = 120;

// The seven fields of the one status report, in SERVICE_STATUS order.
struct StatusRecord {
    std::uint32_t service_type;
    std::uint32_t current_state;
    std::uint32_t controls_accepted;
    std::uint32_t win32_exit_code;
    std::uint32_t service_specific_exit_code;
    std::uint32_t check_point;
    std::uint32_t wait_hint;
};

// SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, zeros.
inline constexpr StatusRecord RUNNING_STATUS{0x10, 4, 0x1, 0, 0, 0, 0};

struct ControlDecision {
    bool end_process;     // Stop: end the process with exit status 0
    std::uint32_t result; // what the handler returns otherwise
};

// Decides on the control code alone: Stop ends the process, Interrogate is answered with
// NO_ERROR, every other code with ERROR_CALL_NOT_IMPLEMENTED.
constexpr ControlDecision decide_control(std::uint32_t code) noexcept {
    if (code == CONTROL_STOP) return {true, NO_ERROR_CODE};
    if (code == CONTROL_INTERROGATE) return {false, NO_ERROR_CODE};
    return {false, ERROR_CALL_NOT_IMPLEMENTED_CODE};
}

}  // namespace orvane::service
