// A read position in a request body, and the three ways a fault is placed relative to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "fault.hpp"

namespace orvane::hub::json {

class cursor {
public:
    explicit cursor(std::string_view body) noexcept : body_(body) {}

    std::string_view body() const noexcept { return body_; }
    std::size_t index() const noexcept { return index_; }
    bool at_end() const noexcept { return index_ >= body_.size(); }
    std::size_t remaining() const noexcept { return body_.size() - index_; }
    // Only valid when !at_end().
    unsigned char peek() const noexcept { return static_cast<unsigned char>(body_[index_]); }
    void advance(std::size_t n = 1) noexcept { index_ = std::min(index_ + n, body_.size()); }

    // Skips JSON whitespace (space, tab, line feed, carriage return) and returns the next
    // byte without taking it, or nothing at the end of the body.
    std::optional<unsigned char> peek_past_whitespace() noexcept {
        while (!at_end()) {
            const unsigned char b = peek();
            if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return b;
            ++index_;
        }
        return std::nullopt;
    }

    // A fault about bytes already taken, or about the record as read so far: placed at the
    // read position, which is the 1-based column of the last byte taken.
    fault after_taken(std::string_view text) const { return {std::string(text), index_}; }
    // A fault about the byte looked at but not taken: its 1-based column, which at the end
    // of the body is the length of the last line.
    fault at_looked(std::string_view text) const {
        return {std::string(text), std::min(index_ + 1, body_.size())};
    }
    // A fault about the body ending too soon.
    fault at_end_of_body(std::string_view text) const { return {std::string(text), body_.size()}; }
    // A fault placed at an index recorded earlier.
    static fault at_index(std::string_view text, std::size_t index) { return {std::string(text), index}; }

private:
    std::string_view body_;
    std::size_t index_ = 0;
};

}  // namespace orvane::hub::json
