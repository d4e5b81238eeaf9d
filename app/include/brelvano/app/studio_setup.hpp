#pragma once
// Studio in the running program: the dispatcher's host on top of the shell, the event hub
// every emitter uses, and the Studio window "main".
#include <expected>
#include <memory>
#include <string>

#include "brelvano/app/command_context.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/app/studio_error.hpp"
#include "brelvano/app/studio_host.hpp"

namespace brelvano::app {

// Managed by the shell from the run step on (before the set-up step hands out AppState).
// Events go through the shell's own hub (Shell::events()).
struct StudioServices {
  // The steps of every session publish; the parts of the program that own them install
  // them at set-up, main thread, before Studio loads.
  SessionPublishSteps session_steps;
  std::unique_ptr<DispatchHost> dispatch;
  std::unique_ptr<StudioHost> host;  // main thread only
};

// Creates the services and hands them to the shell; a second call returns the first ones.
std::shared_ptr<StudioServices> install_studio_services(const AppHandle& app);
std::shared_ptr<StudioServices> studio_services(const AppHandle& app);

// Main thread: creates Studio's view and its window "main" (registered with the shell under
// that label), loading the embedded Studio files, and shows it.
std::expected<GtkWindow*, StudioError> open_studio_window(const AppHandle& app, StudioOptions options);

// Where the program keeps website data (local storage): $XDG_DATA_HOME/com.tivrelund.brelvano/webkit.
std::string studio_data_dir();

// The emitters as the rest of the program calls them.
void emit_session_state(AppState& state, const AppHandle& app);
// As above with the given hub and steps; without a placements step the snapshot is the
// session's own.
void emit_session_state(AppState& state, EventHub& hub, SessionPublishSteps steps);
std::expected<void, EventError> emit_toast(const AppHandle& app, Toast toast);
std::expected<void, EventError> emit_source_state(const AppHandle& app, const SessionSource& source);
void emit_ink_command(const AppHandle& app, InkOp op, std::optional<std::uint32_t> stroke);
std::expected<void, EventError> emit_event(const AppHandle& app, std::string_view name, std::string payload);

}  // namespace brelvano::app
