#include "http_date.hpp"

#include <cstdio>

namespace orvane::hub::net {

namespace {

// Writes the date and its terminating NUL into `out`; returns its length (always 29).
std::size_t write_http_date(std::time_t t, char (&out)[40]) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Civil date from days since the epoch (proleptic Gregorian), so no locale or
    // gmtime_r/gmtime_s difference between platforms enters the header.
    long long days_since = static_cast<long long>(t) / 86400;
    long long secs = static_cast<long long>(t) % 86400;
    if (secs < 0) { secs += 86400; --days_since; }
    const int weekday = static_cast<int>(((days_since % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    long long z = days_since + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int written = std::snprintf(out, sizeof out, "%s, %02d %s %04lld %02lld:%02lld:%02lld GMT", days[weekday],
                                      day, months[month - 1], year, secs / 3600, (secs / 60) % 60, secs % 60);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace

std::string format_http_date(std::time_t t) {
    char out[40];
    return std::string(out, write_http_date(t, out));
}

std::string_view current_http_date() {
    thread_local std::time_t cached_second = -1;
    // A fixed array, not a string: the new second's date costs no allocation.
    thread_local char cached[40];
    thread_local std::size_t cached_size = 0;
    const std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached_size = write_http_date(now, cached);
        cached_second = now;
    }
    return std::string_view(cached, cached_size);
}

}  // namespace orvane::hub::net
