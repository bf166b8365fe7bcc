/*
 * Splits comma-separated token lists and reads decimal numbers. is_token_list() runs a
 * TokenListWalker to its end and then asks malformed(), since next() returns nothing both at the
 * end and on a bad list.
 */
#include "syntax.hpp"

#include <limits>

namespace orvane::hub::http1 {

namespace {

bool is_ows(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string_view> TokenListWalker::next() noexcept {
    if (malformed_) return std::nullopt;
    // After a token, only whitespace or a comma may follow it.
    bool need_comma = at_ != 0;
    for (;;) {
        while (at_ < list_.size() && is_ows(list_[at_])) ++at_;
        if (at_ == list_.size()) return std::nullopt;
        const char c = list_[at_];
        if (is_token_char(c)) {
            // In "a b" the second call skips the space and meets b with no comma seen, so the list
            // is malformed.
            if (need_comma) break;
            const std::size_t first = at_;
            while (at_ < list_.size() && is_token_char(list_[at_])) ++at_;
            return list_.substr(first, at_ - first);
        }
        if (c != ',') break;
        need_comma = false;
        ++at_;
    }
    malformed_ = true;
    return std::nullopt;
}

bool is_token_list(std::string_view list) noexcept {
    TokenListWalker walker(list);
    while (walker.next()) {
    }
    return !walker.malformed();
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps: 18446744073709551615 passes, while a
        // last digit of 6 compares 1844674407370955161 with 1844674407370955160 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace orvane::hub::http1
