// The "date" header value, formatted at most once a second per thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace orvane::hub::net {

// IMF-fixdate, e.g. "Tue, 15 Dec 2026 04:43:11 GMT".
std::string format_http_date(std::time_t t);

// The current date; the returned view stays valid until the same thread calls again.
std::string_view current_http_date();

}  // namespace orvane::hub::net
