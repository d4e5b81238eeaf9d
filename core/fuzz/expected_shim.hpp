/*
 * Supplies `std::unexpected` and `std::expected` when the `<expected>` header included above
 * leaves `__cpp_lib_expected` undefined; otherwise everything below is skipped. A function returns
 * either a value or an `unexpected` wrapper, and the converting constructors turn both into an
 * `expected`. The general template keeps value or error in one variant, whose index is the only
 * record of success. The `void` specialisation has no value to store, so it keeps an error beside
 * a flag.
 */
#pragma once

// clang 14 cannot compile libstdc++ 12's <expected> (it lacks the
// conditionally trivial special members it needs), so the fuzz build, which
// must use clang for libFuzzer, gets this small stand-in with the part of the
// interface the JSON and settings code uses. Never used by the GCC build.

#include <expected>

#if !defined(__cpp_lib_expected)

#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// Lets `unexpected(e)` deduce its error type from the argument.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // Holds a value-initialised T, so a default-constructed result counts as success. Alternatives
  // are picked by index, not by type, which keeps `expected<std::string, std::string>`
  // unambiguous.
  constexpr expected() : v_(std::in_place_index<0>) {}
  // Excluding `expected` itself leaves copies and moves to the implicit constructors, even when T
  // could be built from an `expected`.
  template <class U = T, class = enable_if_t<is_constructible_v<T, U&&> &&
                                             !is_same_v<remove_cvref_t<U>, expected> &&
                                             !is_same_v<remove_cvref_t<U>, in_place_t>>>
  constexpr expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // `std::get` checks the index, so reading the value of a failed result throws
  // `std::bad_variant_access`, as does asking a successful one for its error.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    // Inside a `&&` member `*this` is still an lvalue, so `std::move` is needed to move the value
    // out instead of copying it.
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), ok_(false) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), ok_(false) {}

  constexpr bool has_value() const noexcept { return ok_; }
  constexpr explicit operator bool() const noexcept { return ok_; }
  // Does nothing, even on a failed result, so callers must test `has_value()`.
  constexpr void value() const {}
  constexpr const E& error() const& { return error_; }
  constexpr E& error() & { return error_; }

 private:
  // Default-constructed on success, so E needs a default constructor here, and `error()` on a
  // successful result returns this empty error without throwing.
  E error_{};
  bool ok_ = true;
};

}  // namespace std

#endif
