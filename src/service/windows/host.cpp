// The Windows service host: the dispatcher connection, service_main, run_service and the
// control handler.
//
// One change from a bare "end the process on Stop": a service process that ends without ever
// reporting SERVICE_STOPPED counts as crashed to the Service Control Manager (the stop request
// fails, a restart-on-failure action would start it again). So on Stop the handler hands the
// end to a thread that reports SERVICE_STOPPED once and then ends the process at once with
// exit status 0: still no stop-pending state, no orderly shutdown, and the launched program
// keeps running. Reporting from inside the handler before it returns proved racy.
#include "service/host.hpp"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "service/hub/build_config.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/control/net/serve_hub.hpp"
#include "service/hub/routes/service_routes.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"
#include "service/runtime.hpp"
#include "service/windows/service_error.hpp"
#include "service/windows/stderr_text.hpp"

namespace orvane::service {
namespace {

// Set once by run_service, read by the thread that reports the stop. Handles are never closed.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};

WinapiError last_winapi_error() {
    const DWORD code = ::GetLastError();
    return WinapiError{code, hub::windows::system_message(code)};
}

// The name converted afresh for each call that hands it to the system.
expected<std::wstring, ServiceError> wide_service_name() {
    const std::string_view name(SERVICE_NAME);
    if (name.find('\0') != std::string_view::npos) return unexpected{ServiceError{ArgumentHasNulByte{"service name"}}};
    auto wide = hub::windows::utf8_to_wide(name);
    if (!wide) return unexpected{ServiceError{WinapiError{wide.error(), hub::windows::system_message(wide.error())}}};
    return std::move(*wide);
}

SERVICE_STATUS native_status(const StatusRecord& r) {
    return SERVICE_STATUS{r.service_type,    r.current_state,
                          r.controls_accepted, r.win32_exit_code,
                          r.service_specific_exit_code, r.check_point,
                          r.wait_hint};
}

// Ends the process now: no atexit handlers or static destructors run while other threads
// (the runtime, capture threads) may still be inside them.
[[noreturn]] void end_process_now(UINT status) {
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);  // not reached
}

void report_stopped(DWORD win32_exit_code) {
    SERVICE_STATUS stopped = native_status(RUNNING_STATUS);
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwControlsAccepted = 0;
    stopped.dwWin32ExitCode = win32_exit_code;
    if (SERVICE_STATUS_HANDLE handle = status_handle.load()) ::SetServiceStatus(handle, &stopped);
}

DWORD WINAPI stop_thread(void*) {
    hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceStopping).field("control", "stop"));
    report_stopped(NO_ERROR);
    end_process_now(0);
}

DWORD WINAPI control_handler(DWORD control, DWORD /*event_type*/, void* /*event_data*/, void* /*context*/) {
    const ControlDecision decision = decide_control(control);
    if (decision.end_process) {
        // The handler must return for the Service Control Manager to take the report.
        HANDLE thread = ::CreateThread(nullptr, 0, stop_thread, nullptr, 0, nullptr);
        if (thread == nullptr) end_process_now(0);
        ::CloseHandle(thread);
    }
    return decision.result;
}

// Registers the handler, reports running once, then serves until the process ends. A
// listener that cannot open is reported as SERVICE_STOPPED with the socket error as the exit
// code, so that the Service Control Manager shows why, and the process ends with status 1.
expected<std::monostate, ServiceError> run_service(Runtime& runtime) {
    auto name = wide_service_name();
    if (!name) return unexpected{name.error()};
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name->c_str(), control_handler, nullptr);
    if (handle == nullptr) return unexpected{ServiceError{last_winapi_error()}};
    status_handle.store(handle);
    SERVICE_STATUS running = native_status(RUNNING_STATUS);
    if (!::SetServiceStatus(handle, &running)) return unexpected{ServiceError{last_winapi_error()}};
    hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceReady));

    if (auto failure = hub::serve_hub(runtime.context(), runtime.blocking_work(), hub::service_route_handlers())) {
        hub::audit(hub::AuditRecord(hub::AuditEvent::ListenerFailed).field("error", failure->message));
        report_stopped(static_cast<DWORD>(failure->code.value()));
        end_process_now(1);
    }
    return std::monostate{};
}

void WINAPI service_main(DWORD argc, wchar_t** argv) {
    // The version and the allowed digest: the trail shows what each instance allows.
    hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceStarted)
                   .field("pid", static_cast<long long>(::GetCurrentProcessId()))
                   .field("version", hub::SERVICE_VERSION)
                   .field("digest", hub::ALLOWED_PROGRAM_SHA256));
    // Kept only for the life of this call; the service takes no start arguments.
    std::vector<std::wstring> arguments;
    for (DWORD i = 0; argv != nullptr && i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : L"");

    Runtime runtime;
    (void)run_service(runtime);  // its errors are not reported anywhere
    // Serving ended (or never began): the runtime's destructor shuts it down; then back to
    // the dispatcher, which keeps the handler registered, so a later Stop still ends the
    // process.
}

}  // namespace

// The Service Control Manager starts the executable by its image path, without arguments; start
// arguments reach service_main. The command line is not read, so a start never depends on it.
int program_entry(int /*argc*/, char** /*argv*/) {
    auto name = wide_service_name();
    ServiceError error{WinapiError{0, {}}};
    if (name) {
        SERVICE_TABLE_ENTRYW table[] = {{name->data(), service_main}, {nullptr, nullptr}};
        if (::StartServiceCtrlDispatcherW(table)) end_process_now(0);
        error = last_winapi_error();
    } else {
        error = name.error();
    }
    // LF only and, on a console, UTF-16: see stderr_text.hpp. A failure to write is ignored.
    (void)windows::write_stderr_text("Error: " + render_service_error(error) + "\n");
    return 1;
}

}  // namespace orvane::service
