// The bytes of an HTTP/1.x reply: status line, headers and body, built whole in one string.
// The HTTP/1 session writes them; nothing here touches a socket.
//
// Usage:
//   std::string out;
//   append_reply(out, reply, current_http_date(), head_request, keep_alive, http10);
//   // out now holds the status line, the headers and (unless head_request) the body.
#pragma once

#include <string>
#include <string_view>

#include "service/hub/control/reply.hpp"

namespace orvane::hub::http1 {

// Status line reason phrases for the statuses this server sends ("Unknown" for others).
std::string_view reason_phrase(unsigned status) noexcept;

// An HTTP/1.x reply as bytes: status line, lower-case headers (content-type when set,
// content-length, date, connection when it differs from the version's default) and the body,
// which is left out for a HEAD request.
void append_reply(std::string& out, const Reply& reply, std::string_view date, bool head_request,
                        bool keep_alive, bool http10);

}  // namespace orvane::hub::http1
