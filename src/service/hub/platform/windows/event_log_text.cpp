/*
 * Turns an audit record into insertion strings, the whole text first and then its fields, with
 * every string passing through the same escape.
 */
#include "service/hub/platform/windows/event_log_text.hpp"

namespace orvane::hub::windows {

std::string event_log_text(std::string_view record_text) {
    std::string out;
    // Only a lower bound: "50%" grows from three characters to six.
    out.reserve(record_text.size());
    for (char c : record_text) {
        if (c == '%') {
            out += "\\x25";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> event_log_strings(const AuditRecord& record) {
    std::vector<std::string> out;
    out.push_back(event_log_text(record.written_text()));
    for (const AuditField& field : record.written_fields()) out.push_back(event_log_text(field.key + "=" + field.shown));
    return out;
}

}  // namespace orvane::hub::windows
