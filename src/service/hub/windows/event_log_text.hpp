// The text of an audit record as the Application Event Log gets it.
//
// Event Viewer expands "%%N" inside an inserted string into message N of the source's
// parameter file, so a path holding "%%1234" would show another text in its place. Every '%'
// is written as the record's own escape for it, "\x25": a '%' only ever stands inside a quoted
// value (no bare value holds one), where a backslash of the value itself is written "\\", so
// the escape reads back unambiguously.
#pragma once

#include <string>
#include <string_view>

namespace orvane::hub::windows {

std::string event_log_text(std::string_view record_text);

}  // namespace orvane::hub::windows
