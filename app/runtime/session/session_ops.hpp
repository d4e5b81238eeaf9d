#pragma once

// The session's arrangement and sharing operations, shared by Studio's commands, the hot
// keys, the remote, the menu-bar menu and the highlight tab: the same rules, error texts and
// events for every caller. They hold the session lock only for short sections, read the
// settings before it, and publish after it is released. None waits on another thread
// (beyond what publishing itself may wait for).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "brelvano/app/command_error.hpp"
#include "brelvano/core/layout_types.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/session/tool_state.hpp"

namespace brelvano::app {

// "live" or "paused"; noSession for a draft ("Nothing is shared yet: Go Live first") and
// for no session.
std::expected<void, CommandError> require_shared_session(AppState& state);

// Switches the layout (freeform seeds its cells first; every switch ends the boost). Checks
// nothing and publishes nothing.
void apply_layout(AppState& state, core::LayoutKind kind);

std::expected<std::optional<std::uint32_t>, CommandError> focus_source_core(const SessionEnv& env,
                                                                            std::optional<std::uint32_t> source,
                                                                            bool toggle);
std::expected<void, CommandError> set_sharing_core(const SessionEnv& env, bool sharing);
// `rect` in canvas pixels.
std::expected<void, CommandError> set_freeform_rect_core(const SessionEnv& env, std::uint32_t source,
                                                         const core::Rect& rect);
void publish_source_state(const SessionEnv& env, std::uint32_t source);

// The arrangement commands' bodies.
enum class DropOutcome : std::uint8_t { Swap, Move, Promote };
std::expected<void, CommandError> reorder_sources(const SessionEnv& env, std::span<const std::uint32_t> order);
std::expected<std::optional<DropOutcome>, CommandError> drop_source(const SessionEnv& env, std::uint32_t source,
                                                                    std::uint32_t target);
std::expected<void, CommandError> set_layout(const SessionEnv& env, core::LayoutKind layout);
std::expected<void, CommandError> set_focus(const SessionEnv& env, std::optional<std::uint32_t> source);
std::expected<std::optional<std::uint32_t>, CommandError> toggle_boost(const SessionEnv& env,
                                                                       std::optional<std::uint32_t> source);
std::expected<void, CommandError> pause_sharing(const SessionEnv& env);
std::expected<void, CommandError> resume_sharing(const SessionEnv& env);
std::expected<void, CommandError> set_sharing(const SessionEnv& env, bool sharing);

// The tool state: every change goes through store_tool_state, whose notification is
// emit_tool_state (the window tools call it too, after writing the shared state themselves).
ToolState store_tool_state(const SessionEnv& env, ToolState tool);
void emit_tool_state(const SessionEnv& env, const ToolState& tool);
// set_ink_tool: the session's ink tool, then the tool state derived from it.
void apply_ink_tool(const SessionEnv& env, const core::InkToolState& ink);
// The session's ink tool takes the current tool state's colour and fading, and its tool when
// that is an ink tool. Never holds both locks.
void sync_tool_state_into_session(AppState& state);

}  // namespace brelvano::app
