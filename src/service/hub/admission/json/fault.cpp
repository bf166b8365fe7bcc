/*
 * Turns a fault's byte index into line and column.
 */
#include "fault.hpp"

#include <algorithm>

namespace orvane::hub::json {

std::string render_fault(std::string_view body, const fault& f) {
    const std::size_t index = std::min(f.index, body.size());
    const std::string_view before = body.substr(0, index);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_lf = before.rfind('\n');
    const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    return f.text + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

}  // namespace orvane::hub::json
