// ASCII case folding for the protocol's case-insensitive words (header names, media types,
// URI schemes, "localhost"). Only A-Z fold; every other byte, UTF-8 included, compares as
// itself, whatever the C locale says.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::hub {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` have the same length and are equal after ascii_lower.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace orvane::hub
