#pragma once
// The commands Studio can invoke, with the kind of dispatch each one gets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brelvano::app {

enum class CommandKind : std::uint8_t { Sync, Async };

enum class CommandId : std::uint8_t {
#define BRELVANO_COMMAND(name, kind, never) name,
#include "brelvano/app/command_rows.inc"
#undef BRELVANO_COMMAND
};

struct CommandInfo {
  std::string_view name;
  CommandId id;
  CommandKind kind;
  bool studio_never_calls;  // served like the others, but Studio itself never invokes it
};

inline constexpr std::size_t kCommandCount = 0
#define BRELVANO_COMMAND(name, kind, never) +1
#include "brelvano/app/command_rows.inc"
#undef BRELVANO_COMMAND
    ;
static_assert(kCommandCount <= 256, "CommandId is one byte");

// The catalogue in its own order (the order of CommandId).
const std::array<CommandInfo, kCommandCount>& command_catalogue();

// Exact, case-sensitive match of the whole name; no allocation.
std::optional<CommandInfo> find_command(std::string_view name);

}  // namespace brelvano::app
