/*
 * Translates layout kinds to and from names through one shared table, and steps through the kinds
 * in a cycle.
 */
#include "brelvano/core/layout_types.hpp"

#include "enum_names.hpp"

namespace brelvano::core {

std::string_view layout_kind_name(LayoutKind kind) noexcept {
  return detail::name_of(kLayoutKindNames, kind);
}

std::optional<LayoutKind> layout_kind_from_name(std::string_view name) noexcept {
  return detail::value_of<LayoutKind>(kLayoutKindNames, name);
}

// The modulo wraps value kLayoutKindCount - 1 back to 0.
LayoutKind next_layout(LayoutKind kind) noexcept {
  return static_cast<LayoutKind>((static_cast<int>(kind) + 1) % kLayoutKindCount);
}

}  // namespace brelvano::core
