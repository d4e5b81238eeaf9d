#pragma once

// Value strings of enumerations numbered 0..N-1 in the order of a name table.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brelvano::core::detail {

// The value's string; empty for a value past the table.
template <typename Enum, std::size_t N>
[[nodiscard]] constexpr std::string_view name_of(const std::array<std::string_view, N>& names,
                                                 Enum value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view{};
}

// The value named exactly (case-sensitive) by `name`; none for any other text.
template <typename Enum, std::size_t N>
[[nodiscard]] constexpr std::optional<Enum> value_of(const std::array<std::string_view, N>& names,
                                                     std::string_view name) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

}  // namespace brelvano::core::detail
