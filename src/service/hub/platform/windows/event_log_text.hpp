// The text of an audit record as the Application Event Log gets it.
//
// Event Viewer expands "%%N" inside an inserted string into message N of the source's
// parameter file, so a path holding "%%1234" would show another text in its place. Every '%'
// is written as the record's own escape for it, "\x25": a '%' only ever stands inside a quoted
// value (no bare value holds one), where a backslash of the value itself is written "\\", so
// the escape reads back unambiguously.
//
// The event's insertion strings (event_log_strings): the first is the record's whole text as
// written (stamp included), which the message table shows as the description ("%1"); then one
// per field, "key=value" with the value as the line shows it, in the record's order, so
// Get-WinEvent lists each field in Properties and an XPath query selects by it
// (EventData[Data='caller_pid=7720']). All of them escaped as above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/hub/audit/audit_record.hpp"

namespace orvane::hub::windows {

std::string event_log_text(std::string_view record_text);

std::vector<std::string> event_log_strings(const AuditRecord& record);

}  // namespace orvane::hub::windows
