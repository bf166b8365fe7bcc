// What routing needs of a request, independent of the HTTP version that carried it.
// The views point into the session's own parser state and live as long as the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "peer_address.hpp"

namespace orvane::hub {

struct RequestHead {
    std::string_view method;                         // exactly as sent, case-sensitive
    std::string_view target;                         // request target as sent (any form) or :path
    std::optional<std::string_view> content_type;    // the first Content-Type header, if any
    std::optional<std::string_view> host;            // Host (HTTP/1.x) or :authority (HTTP/2);
                                                     // an absolute-form target carries its own
    bool has_origin = false;                         // any Origin header present
    bool multiple_hosts = false;                     // more than one Host header
    bool http10 = false;                             // request line said HTTP/1.0
    std::optional<PeerAddress> peer;                 // the connection's two ends, when the
                                                     // session could read them (audit only)
    std::intptr_t connection = -1;                   // the service's socket of the connection
                                                     // (native handle): is it still this one
};

}  // namespace orvane::hub
