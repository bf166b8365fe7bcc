// The part of serving that both HTTP versions share: what to do with a request head and,
// for a start request, its body. The sessions only move bytes.
#pragma once

#include <string>
#include <string_view>

#include "../reply.hpp"
#include "../request_head.hpp"
#include "../router.hpp"

namespace orvane::hub::net {

// The web-page refusal first, then the route table. A Reply here is final.
HeadOutcome dispatch_head(const RequestHead& head);

// Status line reason phrases for the statuses this server sends.
std::string_view reason_phrase(unsigned status) noexcept;

// An HTTP/1.x reply as bytes: status line, lower-case headers (content-type when set,
// content-length, date, connection when it differs from the version's default) and the body,
// which is left out for a HEAD request.
void append_http1_reply(std::string& out, const Reply& reply, std::string_view date, bool head_request,
                        bool keep_alive, bool http10);

}  // namespace orvane::hub::net
