// The service host on a platform without the Service Control Manager. It keeps the
// Windows host's shape: the main thread plays the dispatcher and turns signals into
// control codes for the same control_handler, a thread of its own runs service_main,
// and the one status report is the readiness notice to a supervisor that asks for it.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "service/host.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/control/net/serve_hub.hpp"
#include "service/hub/routes/service_routes.hpp"
#include "service/hub/routes/survivor_adoption.hpp"
#include "service/options.hpp"
#include "service/posix/readiness.hpp"
#include "service/posix/standard_descriptors.hpp"
#include "service/runtime.hpp"
#include "service/service_control.hpp"

namespace orvane::service {

namespace {

// Control codes the signals stand for. SIGHUP asks for a parameter change, which this
// service does not implement.
constexpr std::uint32_t CONTROL_PARAMCHANGE = 6;

constexpr int SUMMARY_PENDING_SIGNAL = SIGUSR1;

std::uint32_t control_code_of(int signal_number) {
    switch (signal_number) {
        case SIGTERM:
        case SIGINT: return CONTROL_STOP;
        default: return CONTROL_PARAMCHANGE;
    }
}

// Decides on the control code alone; Stop ends the process at once, with no orderly
// shutdown, so a launched program keeps running.
std::uint32_t control_handler(std::uint32_t code) {
    const ControlDecision decision = decide_control(code);
    if (decision.end_process) {
        hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceStopping).field("control", "stop"));
        ::_exit(0);
    }
    return decision.result;
}

// Registers the handler (the dispatcher loop below already routes to it), reports the
// service running, then serves. Returns the exit status for a listener failure, 0 when
// serving ended otherwise.
int run_service(Runtime& runtime) {
    // Sent before the listener opens: supervisors see the service ready a moment before
    // the port accepts connections. Without NOTIFY_SOCKET this does nothing; a failed notice
    // is the supervisor's to notice (it keeps waiting), not a reason not to serve.
    // Before ready: a program an earlier instance left running is watched from now on, so that
    // its end is recorded however soon it comes, and no request can meet it unadopted.
    hub::adopt_and_record_survivors();
    notify_ready();
    hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceReady));
    const hub::RouteHandlers& handlers = hub::service_route_handlers();
    if (std::optional<hub::ListenerError> failure = hub::serve_hub(runtime.context(), runtime.blocking_work(), handlers)) {
        hub::audit(hub::AuditRecord(hub::AuditEvent::ListenerFailed).field("error", failure->message));
        std::fprintf(stderr, "%s\n", failure->message.c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    return 0;
}

void service_main() {
    // The version and the allowed digest: the trail shows what each instance allows.
    hub::audit(hub::AuditRecord(hub::AuditEvent::ServiceStarted)
                   .field("pid", static_cast<long long>(::getpid()))
                   .field("version", hub::SERVICE_VERSION)
                   .field("digest", hub::ALLOWED_PROGRAM_SHA256));
    Runtime runtime;
    run_service(runtime);
}

}  // namespace

int program_entry(int argc, char** argv) {
    if (!fill_standard_descriptors()) {
        std::fputs("orvane-helper-service: cannot open /dev/null on a closed standard descriptor\n", stderr);
        return 1;
    }
    // Nothing is started for --help, --version or a wrong argument.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const OptionsOutcome options = read_options(arguments, hub::SERVICE_VERSION, hub::ALLOWED_PROGRAM_SHA256);
    if (!options.run_service) {
        std::fputs(options.standard_output.c_str(), stdout);
        std::fputs(options.standard_error.c_str(), stderr);
        return std::fflush(stdout) == 0 ? options.exit_status : 1;
    }

    // The launched program runs under this same account. Non-dumpable, this process cannot be
    // traced or have its memory read through /proc (ptrace access checks) by anything of that
    // account without CAP_SYS_PTRACE, and leaves no core dump. What the shared account still
    // allows (signals) is in the README's security model. The flag is this process's alone: an
    // exec resets it, so the launched program is as dumpable as it would be otherwise.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, SIGHUP);
    // Not a control: the audit trail's cue that a summary of folded refusals is pending.
    sigaddset(&controls, SUMMARY_PENDING_SIGNAL);
    // Blocked before any thread starts, so every thread inherits the mask and only the
    // dispatcher loop below receives these signals.
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);

    hub::on_audit_summary_pending([]() noexcept { ::kill(::getpid(), SUMMARY_PENDING_SIGNAL); });
    std::thread(service_main).detach();

    // While a summary of folded refusals is pending, woken once a second to write it when its
    // interval has ended, so that it does not wait for the next record; otherwise asleep until
    // a signal, so an idle service never wakes. The audit trail sends SUMMARY_PENDING_SIGNAL
    // when a summary becomes pending; being blocked, it waits for this loop, never lost.
    const timespec tick{1, 0};
    for (;;) {
        const int signal_number = hub::audit_summary_pending() ? sigtimedwait(&controls, nullptr, &tick)
                                                               : sigwaitinfo(&controls, nullptr);
        if (signal_number == SUMMARY_PENDING_SIGNAL) continue;
        if (signal_number > 0) {
            control_handler(control_code_of(signal_number));
        } else {
            hub::audit_flush_due();
        }
    }
}

}  // namespace orvane::service
