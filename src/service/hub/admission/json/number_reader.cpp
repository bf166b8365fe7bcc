/*
 * Splits number handling into a syntax pass and a conversion. read_number moves the cursor over
 * the number and returns a token that views the body, so the body must outlive it. number_value_of
 * works from that token alone and relies on its syntax having been checked. It tries the integer
 * types first and falls back to double; magnitude_at_least_one settles which way a failed double
 * conversion went.
 */
#include "number_reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "service/hub/ascii.hpp"

namespace orvane::hub::json {
namespace {

void take_digits(cursor& c) noexcept {
    while (!c.at_end() && is_digit(c.peek())) c.advance();
}

// After a "-", a ".", or an "e" and its sign, where a digit is due.
maybe_fault take_required_digit(cursor& c) {
    if (c.at_end()) return c.at_end_of_body(text::eof_value);
    const unsigned char b = c.peek();
    c.advance();
    // The bad byte is already taken, so for `-x` the fault is at column 2, the x.
    if (!is_digit(b)) return c.after_taken(text::invalid_number);
    return std::nullopt;
}

// Whether a number that a double cannot hold is too large (rather than too small): its
// first significant digit lies at or left of the units place.
bool magnitude_at_least_one(std::string_view text) noexcept {
    std::size_t i = text.front() == '-' ? 1 : 0;
    long long int_digits = 0;
    long long leading_zeros_after_point = 0;
    bool seen_significant = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') seen_significant = true;
        // Leading zeros are not counted: for 0.5 int_digits stays 0 and the position comes from
        // the fraction.
        if (seen_significant) ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (seen_significant) continue;
            if (text[i] != '0') seen_significant = true;
            else ++leading_zeros_after_point;
        }
    }
    if (!seen_significant) return false;
    // Decimal exponent of the first significant digit, before the written exponent.
    long long position = int_digits > 0 ? int_digits - 1 : -(leading_zeros_after_point + 1);
    long long exponent = 0;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        // Indexing without a bounds check relies on read_number having required a digit after the
        // "e" and its sign.
        if (text[i] == '+' || text[i] == '-') negative_exponent = text[i++] == '-';
        constexpr long long cap = 1'000'000'000'000LL;  // far beyond any double; avoids overflow
        for (; i < text.size(); ++i) exponent = std::min(cap, exponent * 10 + (text[i] - '0'));
    }
    // 123e-400 gives 2 - 400 = -398, too small; 0.001e400 gives -3 + 400 = 397, too large.
    return position + (negative_exponent ? -exponent : exponent) >= 0;
}

}  // namespace

expected<number_token, fault> read_number(cursor& c) {
    const std::size_t start = c.index();
    bool integral = true;
    if (c.peek() == '-') c.advance();
    if (c.at_end()) return unexpected{c.at_end_of_body(text::eof_value)};
    const unsigned char first = c.peek();
    if (first == '0') {
        c.advance();
        // A leading zero must stand alone: `012` fails at column 2 instead of ending the number
        // after the 0.
        if (!c.at_end() && is_digit(c.peek())) return unexpected{c.at_looked(text::invalid_number)};
    } else if (maybe_fault f = take_required_digit(c)) {
        return unexpected{std::move(*f)};
    } else {
        take_digits(c);
    }
    if (!c.at_end() && c.peek() == '.') {
        integral = false;
        c.advance();
        if (c.at_end()) return unexpected{c.at_end_of_body(text::eof_value)};
        if (!is_digit(c.peek())) return unexpected{c.at_looked(text::invalid_number)};
        take_digits(c);
    }
    if (!c.at_end() && (c.peek() == 'e' || c.peek() == 'E')) {
        integral = false;
        c.advance();
        if (!c.at_end() && (c.peek() == '+' || c.peek() == '-')) c.advance();
        if (maybe_fault f = take_required_digit(c)) return unexpected{std::move(*f)};
        take_digits(c);
    }
    return number_token{c.body().substr(start, c.index() - start), c.index(), integral};
}

expected<number_value, fault> number_value_of(const number_token& token) {
    const std::string_view text = token.text;
    const bool negative = text.front() == '-';
    if (token.integral) {
        const std::string_view digits = text.substr(negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // An integer beyond 64 bits fails here and falls through to the double conversion, so
        // 18446744073709551616 is named as a floating point value.
        if (ec == std::errc{} && end == digits.data() + digits.size()) {
            constexpr std::uint64_t min_magnitude =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (!negative) return number_value{magnitude};
            // An integer type has no negative zero, so a double keeps the sign.
            if (magnitude == 0) return number_value{-0.0};
            if (magnitude < min_magnitude) return number_value{-static_cast<std::int64_t>(magnitude)};
            // The magnitude 9223372036854775808 does not fit std::int64_t, so it can't be cast and
            // negated like the smaller ones.
            if (magnitude == min_magnitude) return number_value{std::numeric_limits<std::int64_t>::min()};
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // This error code covers both overflow and underflow and leaves `value` unset, so the text
    // itself has to tell them apart.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_at_least_one(text)) return unexpected{cursor::at_index(text::number_out_of_range, token.end)};
        // Too small to represent counts as zero with the sign kept, not as a fault.
        return number_value{negative ? -0.0 : 0.0};
    }
    return number_value{value};
}

}  // namespace orvane::hub::json
