/*
 * Reads text with one owner:first:count range per line into a list in the order of the lines.
 * parse_subordinate_ranges cuts the text to its limits and splits it; parse_line checks each line
 * and uses decimal for the numbers. A malformed line is counted and skipped without costing the
 * others, while going over either limit sets truncated.
 */
#include "subordinate_ranges.hpp"

#include "service/hub/ascii.hpp"

namespace orvane::hub {

namespace {

// The highest uid a range may reach: (uid_t)-1 is "no uid" to the kernel.
constexpr std::uint64_t LAST_UID = 0xFFFFFFFEu;

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Ten digits hold any 32-bit value and cannot overflow 64 bits; the caller checks the range.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// One line's range, or nothing for a bad one.
std::optional<SubordinateRange> parse_line(std::string_view line) {
    const std::size_t first_colon = line.find(':');
    if (first_colon == std::string_view::npos) return std::nullopt;
    const std::size_t second_colon = line.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos || line.find(':', second_colon + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view owner = line.substr(0, first_colon);
    const auto first = decimal(line.substr(first_colon + 1, second_colon - first_colon - 1));
    const auto count = decimal(line.substr(second_colon + 1));
    // A zero count and a too large first are ruled out before the subtractions, so neither wraps.
    // 100000:65536 ends at 165535 and passes; 4294967294:1 passes too, but a count of 2 there
    // would go past LAST_UID. Whatever passes fits the 32-bit casts below.
    if (owner.empty() || !first || !count || *count == 0 || *first > LAST_UID || *count - 1 > LAST_UID - *first)
        return std::nullopt;
    SubordinateRange range;
    range.first = static_cast<std::uint32_t>(*first);
    range.count = static_cast<std::uint32_t>(*count);
    // An owner made only of digits is taken as a uid, never as a name; one out of range rejects
    // the line.
    const bool number = owner.find_first_not_of("0123456789") == std::string_view::npos;
    if (!number) {
        range.owner_name.assign(owner);
    } else if (const auto id = decimal(owner); id && *id <= LAST_UID) {
        range.owner_id = static_cast<std::uint32_t>(*id);
    } else {
        return std::nullopt;
    }
    return range;
}

}  // namespace

SubordinateRanges parse_subordinate_ranges(std::string_view text, const SubordinateRangeLimits& limits) {
    SubordinateRanges out;
    if (text.size() > limits.max_bytes) {
        // Only whole lines within the bound: a line cut in two could read as another range.
        const std::size_t last_end = text.substr(0, limits.max_bytes).rfind('\n');
        text = last_end == std::string_view::npos ? std::string_view() : text.substr(0, last_end + 1);
        out.truncated = true;
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Tested after blank and comment lines are skipped, so those alone after the last allowed
        // range do not mark the result truncated.
        if (out.ranges.size() >= limits.max_ranges) {
            out.truncated = true;
            break;
        }
        if (std::optional<SubordinateRange> range = parse_line(line)) {
            out.ranges.push_back(std::move(*range));
        } else {
            ++out.bad_lines;
        }
    }
    return out;
}

}  // namespace orvane::hub
