#pragma once

// The one drawing-tool choice of the process, shared by Studio, the session's ink, the
// window tools and the highlight follower. It lives outside AppState, with the armed window
// and the tool windows, behind one lock; that lock is held only to copy or write these
// members. Where it is taken together with the session lock, the session lock comes first.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/json_fwd.hpp"
#include "brelvano/core/lock_order.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::app {

using platform::ToolKind;
inline constexpr std::array<std::string_view, 6> kToolKindNames = {"move",  "pen",   "highlighter",
                                                                   "arrow", "laser", "blur"};
inline constexpr std::array<std::string_view, core::kInkToolCount> kInkToolNames = {"pen", "highlighter",
                                                                                    "arrow", "laser"};
inline constexpr std::array<std::string_view, core::kInkColorCount> kInkColorNames = {
    "red", "orange", "yellow", "green", "blue", "white"};

struct ToolState {
  ToolKind tool = ToolKind::Move;
  core::InkColor color = core::InkColor::Red;
  bool fading = true;
  core::BlurStyle blurStyle = core::BlurStyle::Blur;
  friend bool operator==(const ToolState&, const ToolState&) = default;
};

// The ink tool a tool kind draws with; none for "move" and "blur".
std::optional<core::InkTool> ink_tool_of(ToolKind kind) noexcept;
ToolKind tool_kind_of(core::InkTool tool) noexcept;

// {"tool":…,"color":…,"fading":…,"blurStyle":…}
std::string tool_state_json(const ToolState& state);

// An object whose four members may each be missing (defaults), or an array of at most four
// in that order; names as a string or a one-member object.
core::JsonReadResult<ToolState> read_tool_state(const core::Json& value);
// An object with all four members (tool, color, width, fading), or an array of exactly four.
core::JsonReadResult<core::InkToolState> read_ink_tool_state(const core::Json& value);

// A shared window that carries window tools: its panel key, its source, and whether it is
// on screen. The highlight follower replaces the whole list on every tick with a session;
// the window-tools thread looks a layer's source up in it.
struct ToolWindowEntry {
  std::uint64_t key = 0;
  std::uint32_t source_id = 0;
  bool visible = false;
  friend bool operator==(const ToolWindowEntry&, const ToolWindowEntry&) = default;
};

struct WindowToolsShared {
  core::RankedMutex<core::LockRank::tool_state> lock;
  ToolState tool;
  std::optional<std::uint64_t> armed;         // the shared window whose tool layer takes input
  std::vector<ToolWindowEntry> tool_windows;  // the shared windows that carry window tools
};

// The source of a tool window's key in the list, under the lock; none when not offered.
std::optional<std::uint32_t> tool_window_source(std::uint64_t key);

// Created with the process and never freed, so that threads still running at exit find it.
WindowToolsShared& window_tools_shared();
ToolState current_tool_state();

// What the window tools and the highlight follower give the tool state's notifications.
// Empty until their parts of the program install them; each part sets its own hook, so
// that neither overwrites the other's.
struct ToolStateHooks {
  std::function<void()> push_tool_state_to_main_thread;
  std::function<void()> wake_highlight_follow;
};
void set_push_tool_state_hook(std::function<void()> push);
void set_wake_highlight_follow_hook(std::function<void()> wake);
ToolStateHooks tool_state_hooks();

}  // namespace brelvano::app
