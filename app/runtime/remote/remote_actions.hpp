#pragma once

// What the remote's buttons and menu do: an action is resolved against the view the remote
// shows, settled on the main thread when it only touches the remote (hide, the Studio
// hold), otherwise handed to the blocking pool as a job; every outcome is reported to
// Studio as `remote_action`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/platform/remote_content.hpp"

namespace brelvano::app::remote {

inline constexpr std::string_view kNothingToActOn = "nothing to act on";

// What the handler reads of the published view, as one snapshot.
struct ActionSnapshot {
  std::vector<std::uint32_t> sources;
  std::optional<std::uint32_t> focused;
  std::optional<std::uint32_t> blur_target;
  bool target_blurred = false;
  bool live = false;
};

struct RemoteJob {
  enum class Kind : std::uint8_t { OpenStudio, SetSharing, NextLayout, ToggleWindowTools, SetBlur, UndoInk,
                                   StopSession, Focus };
  Kind kind = Kind::OpenStudio;
  bool live = false;                          // SetSharing: the wanted state
  std::optional<std::uint32_t> source;        // SetBlur and Focus
  std::optional<core::BlurStyle> blur_style;  // SetBlur: none removes the blur
  friend bool operator==(const RemoteJob&, const RemoteJob&) = default;
};

// The job for `action`; none for hideRemote (settled on the main thread); the error
// "nothing to act on" when there is no source to focus or no blur target.
std::expected<std::optional<RemoteJob>, std::string> resolve_remote_action(platform::RemoteAction action,
                                                                           const ActionSnapshot& view);

// {"action":…,"source":…,"ok":…,"message":…}, in this order.
std::string remote_action_json(std::string_view action, std::optional<std::uint32_t> source, bool ok,
                               const std::optional<std::string>& message);

// The action callback the start-up installs: main thread, never waits.
void on_remote_action(const AppHandle& app, platform::RemoteAction action);
// The job on the blocking pool: runs it, logs a failure, reports, wakes the remote thread.
void execute_remote_action(const AppHandle& app, platform::RemoteAction action, const RemoteJob& job);

}  // namespace brelvano::app::remote
