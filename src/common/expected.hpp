// A small value-or-error type. Errors at every I/O boundary travel as values;
// nothing in this project throws across a module boundary.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// A variant holds the value at index 0 or the error at index 1, and has_value() reads that index,
// so callers test it before using value() or error(). A failing function returns unexpected{e},
// which converts implicitly.
template <class E>
struct unexpected {
    E error;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    // Choosing the alternative by index keeps value and error apart even when T and E are both
    // std::string.
    expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    expected(unexpected<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Reading the side not held trips the assert; under NDEBUG, std::get throws
    // std::bad_variant_access instead.
    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

}  // namespace orvane
