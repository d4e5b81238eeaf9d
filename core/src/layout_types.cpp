#include "brelvano/core/layout_types.hpp"

namespace brelvano::core {

std::string_view layout_kind_name(LayoutKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kLayoutKindNames.size() ? kLayoutKindNames[index] : std::string_view{};
}

std::optional<LayoutKind> layout_kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kLayoutKindNames.size(); ++i) {
    if (kLayoutKindNames[i] == name) {
      return static_cast<LayoutKind>(i);
    }
  }
  return std::nullopt;
}

LayoutKind next_layout(LayoutKind kind) noexcept {
  return static_cast<LayoutKind>((static_cast<int>(kind) + 1) % kLayoutKindCount);
}

}  // namespace brelvano::core
