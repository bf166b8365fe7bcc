// The readiness notice a supervisor such as a service manager waits for.
//
// A supervisor that wants to hear when the service is ready puts the address of a datagram
// socket in the NOTIFY_SOCKET environment variable: a file system path ("/run/...") or an
// abstract socket name written with a leading '@'. The notice is the one datagram "READY=1".
#pragma once

#include <system_error>

namespace orvane::service {

// Sends "READY=1" to the socket NOTIFY_SOCKET names, if it names one, and then removes
// NOTIFY_SOCKET from this process's environment whatever the outcome, so that no program the
// service launches inherits it and can send notices in the service's name. Returns the send's
// error (an address of another kind gives EAFNOSUPPORT, one too long ENAMETOOLONG); without
// NOTIFY_SOCKET it does nothing and returns no error. Call it before other threads read the
// environment.
std::error_code notify_ready();

}  // namespace orvane::service
