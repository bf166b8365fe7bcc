// JSON numbers: their syntax, and their value when a fault has to name it.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "common/expected.hpp"
#include "cursor.hpp"

namespace orvane::hub::json {

struct number_token {
    std::string_view text;  // the number as written
    std::size_t end;        // index just past it
    bool integral;          // no fraction and no exponent
};

// Reads one number starting at its "-" or first digit. Only the syntax is checked: a
// skipped member's number is never converted, so 1e400 passes there.
expected<number_token, fault> read_number(cursor& c);

// Integers that fit stay integers (unsigned 64-bit when not negative, signed 64-bit when
// negative); every other number, "-0" included, is a double.
using number_value = std::variant<std::uint64_t, std::int64_t, double>;

// The value of a number read by read_number; "number out of range" when its magnitude is
// beyond a double, placed just past the number.
expected<number_value, fault> number_value_of(const number_token& token);

}  // namespace orvane::hub::json
