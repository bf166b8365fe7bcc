/*
 * Turns a Unix time into the HTTP date text with integer arithmetic alone, and keeps the last
 * result per thread so that calls within one second share one formatting.
 */
#include "http_date.hpp"

#include <cstdio>

namespace orvane::hub::net {

std::string format_http_date(std::time_t t) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Civil date from days since the epoch (proleptic Gregorian), so no locale or
    // gmtime_r/gmtime_s difference between platforms enters the header.
    long long days_since = static_cast<long long>(t) / 86400;
    long long secs = static_cast<long long>(t) % 86400;
    // Division truncates toward zero, so t = -1 gives day 0 and -1 s; this makes it day -1 and
    // 86399 s.
    if (secs < 0) { secs += 86400; --days_since; }
    const int weekday = static_cast<int>(((days_since % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Counts from 0000-03-01, so a leap day falls at its year's end: day 0 gives era 4, yoe 369,
    // doy 306, mp 10, hence 1 January 1970.
    long long z = days_since + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04lld %02lld:%02lld:%02lld GMT", days[weekday], day,
                  months[month - 1], year, secs / 3600, (secs / 60) % 60, secs % 60);
    return out;
}

std::string_view current_http_date() {
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached = format_http_date(now);
        cached_second = now;
    }
    // The view points into this thread's string, so use or copy it before a later call here
    // reformats it or the thread ends.
    return cached;
}

}  // namespace orvane::hub::net
