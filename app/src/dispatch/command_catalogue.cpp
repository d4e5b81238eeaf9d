/*
 * Holds the table of commands in id order and a second copy in name order for lookups. Both are
 * built at compile time, and the build stops if an id does not match its place or a name occurs
 * twice.
 */
#include "brelvano/app/command_catalogue.hpp"

#include <algorithm>

namespace brelvano::app {
namespace {

using enum CommandKind;
// The text and the id come from the same token, so they cannot differ.
#define BRELVANO_COMMAND(name, kind, never) CommandInfo{#name, CommandId::name, kind, never},

constexpr std::array<CommandInfo, kCommandCount> kCatalogue = {
#include "brelvano/app/command_rows.inc"
};
#undef BRELVANO_COMMAND

// Because row i has id i, an id can serve directly as an index into an array of `kCommandCount`
// entries.
constexpr bool ids_in_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(ids_in_order());

// Sorted by name at compile time, so a lookup is a binary search over a fixed table.
constexpr std::array<CommandInfo, kCommandCount> sorted_catalogue() {
  auto sorted = kCatalogue;
  std::sort(sorted.begin(), sorted.end(), [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return sorted;
}
constexpr auto kByName = sorted_catalogue();

// Sorting puts equal names side by side, so comparing neighbours is enough.
constexpr bool names_unique() {
  for (std::size_t i = 1; i < kByName.size(); ++i) {
    if (kByName[i - 1].name == kByName[i].name) return false;
  }
  return true;
}
static_assert(names_unique());

}  // namespace

const std::array<CommandInfo, kCommandCount>& command_catalogue() { return kCatalogue; }

std::optional<CommandInfo> find_command(std::string_view name) {
  const auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                                   [](const CommandInfo& c, std::string_view n) { return c.name < n; });
  // The search stops at the first name not less than the one asked for, which may be another:
  // among `b` and `d`, asking for `c` lands on `d`.
  if (it == kByName.end() || it->name != name) return std::nullopt;
  return *it;
}

}  // namespace brelvano::app
