#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmio {

// The error half of an Expected, so that a value and an error of the same type stay distinct.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or the reason there is none: the result type for failures a caller is expected to
// handle. (std::expected arrives with C++23; this is the part of it we use.)
template <class T, class E>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  template <class G>
  Expected(Unexpected<G> failure)  // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    if (has_value()) throw std::logic_error("Expected holds a value, not an error");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E>& checked() {
    if (!has_value()) throw std::logic_error("Expected holds an error, not a value");
    return state_;
  }
  const std::variant<T, E>& checked() const {
    if (!has_value()) throw std::logic_error("Expected holds an error, not a value");
    return state_;
  }

  std::variant<T, E> state_;
};

}  // namespace velmio
