// The application, permission, settings, visibility, theme and capture-state commands: their
// bodies, then their table. Bodies that are not built yet answer "notImplemented".
#include "commands/system.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/text.hpp"
#include "brelvano/core/theme.hpp"
#include "brelvano/core/work_apps.hpp"
#include "commands/app_info.hpp"
#include "commands/links.hpp"
#include "commands/screen_permission.hpp"
#include "commands/settings_apply.hpp"
#include "commands/system_services.hpp"
#include "commands/system_usage.hpp"
#include "commands/theme_images.hpp"
#include "commands/visibility.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/capture_exclusion.hpp"

namespace brelvano::app::commands {
namespace {

// The image kind from the request header, with the form of the refusal text: a value with a
// byte outside printable ASCII (a tab allowed) counts as missing, and so does every header
// of a call without a raw body (a JSON call carries none).
std::expected<ThemeImageKind, CommandError> read_image_kind(const RawBody* body) {
  static constexpr std::string_view kHeader = "brelvano-image-kind";
  // A null body and an absent header both end up as nullopt, so the two cases share the "None"
  // text below.
  const auto value = body != nullptr ? body->header(kHeader) : std::nullopt;
  bool printable = value.has_value();
  if (value) {
    // One bad byte makes the whole value unprintable. DEL (0x7f) and bytes from 0x80 up fail the
    // upper bound. An empty value has no bad byte, so it counts as present.
    for (unsigned char c : *value) printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\t');
  }
  // The match is exact and case-sensitive: "Background" is refused.
  if (printable && *value == "background") return ThemeImageKind::Background;
  if (printable && *value == "overlay") return ThemeImageKind::Overlay;
  std::string shown = "None";
  if (printable) {
    std::string quoted;
    // Escapes what quote_prefix returns, so that the quotes around the value stay unambiguous. A
    // value a"b is shown as Some("a\"b"), and a tab as the two characters \t.
    for (char c : core::quote_prefix(*value)) {
      if (c == '\t') {
        quoted += "\\t";
        continue;
      }
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    shown = fmt::format("Some(\"{}\")", quoted);
  }
  return std::unexpected(
      CommandError::invalid_argument(fmt::format("{} must be background or overlay, got {}", kHeader, shown)));
}

// The same target string as in settings_apply.cpp, so the log lines of both files appear under one
// name.
inline constexpr LogTarget kSystemLog{"brelvano_app_lib::commands::system"};

// Starts from the program's env and lays the command's own host over it. The events and publish
// steps are borrowed from ctx.host, so the result must not outlive the call it is built for.
SettingsApplyEnv apply_env(CommandContext& ctx) {
  auto env = settings_apply_env(ctx.app);
  env.events = &ctx.host.events();
  env.session_steps = &ctx.host.session_steps();
  // A login item set in system_services wins over the plug-in's; when none is set, the one from
  // settings_apply_env stays.
  if (system_services().login_item) env.login_item = system_services().login_item;
  return env;
}

// Answers with the record that was stored, not the one requested, so the caller sees values that
// apply_settings changed. Errors pass through with their code intact.
CommandReply settings_reply(std::expected<core::Settings, CommandError> applied) {
  if (!applied) return std::unexpected(applied.error());
  return core::serialize_settings(*applied, core::JsonLayout::Compact);
}

// The shared state the dispatcher looked up; a host without one (a test stand-in) gets an
// error rather than a crash.
#define BRELVANO_NEEDS_STATE(ctx)                                                                          \
  if (!(ctx).state) {                                                                                     \
    return std::unexpected(CommandError::internal(std::string("the program's state is not available for ") + \
                                                  std::string((ctx).command)));                            \
  }

// Prefers the running app's package version. Without an app handle the compiled configuration is
// read once and its version kept for later calls.
std::string program_version(const CommandContext& ctx) {
  if (ctx.app) return ctx.app->context().package.version_text;
  static const std::string built = build_compiled_config().version;
  return built;
}

}  // namespace

CommandReply get_app_info(CommandContext& ctx) {
  BRELVANO_NEEDS_STATE(ctx);
  // The second value is true while the onboarding marker is missing; it turns false once
  // complete_onboarding has written the marker.
  return app_info_json(program_version(ctx), !onboarding_marker_exists(ctx.state->storage));
}

CommandReply complete_onboarding(CommandContext& ctx) {
  BRELVANO_NEEDS_STATE(ctx);
  // The marker is all that records completion, so a failed write is returned as an error and not
  // just logged.
  if (auto written = write_onboarding_marker(ctx.state->storage); !written) {
    return std::unexpected(CommandError::internal(written.error().message));
  }
  // The JSON literal null, which is the reply of a command that has no result to give.
  return std::string("null");
}

namespace {
// A bare JSON string: "granted", "denied", "notRequired" or "restartRequired".
std::string permission_json(capture::PermissionState state) {
  // Adds the quotes by hand without escaping, which holds as long as the state names contain no
  // quote, backslash or control character.
  return "\"" + std::string(capture::to_json_string(state)) + "\"";
}
}  // namespace

// Has no state check of its own: without a state it passes on a null backend and leaves the answer
// to current_permission_state.
CommandReply get_permission_state(CommandContext& ctx) {
  // The backend answers for its platform (X11 has no such permission: "notRequired").
  return permission_json(current_permission_state(ctx.state ? ctx.state->capture : nullptr));
}

// Hands the permission flow everything it needs as callbacks, so request_screen_permission itself
// depends on neither the command host nor the usage queue. The reply is the state that flow
// returns.
CommandReply request_permission(CommandContext& ctx) {
  PermissionRequestEnv env;
  env.backend = ctx.state ? ctx.state->capture : nullptr;
  // Only queues the job on the main thread and does not wait for it. Success means it was posted,
  // not that it has run.
  env.run_on_main = [](std::function<void()> job) -> std::expected<void, std::string> {
    if (!platform::post_to_main(std::move(job))) return std::unexpected(std::string("the main thread is not running"));
    return {};
  };
  // The hub is captured by reference, so this callback is valid only while the command's host
  // exists.
  env.emit = [&hub = ctx.host.events()](capture::PermissionState state) {
    (void)emit_permission_state(hub, "permission_state_changed", state);
  };
  env.track_usage_event = [](analytics::UsageEvent event) { analytics::track_usage_event(std::move(event)); };
  auto answer = request_screen_permission(env);
  if (!answer) return std::unexpected(answer.error());
  return permission_json(*answer);
}

CommandReply open_screen_recording_settings(CommandContext& ctx) {
  (void)ctx;
  return open_system_settings_pane("Screen Recording");
}

CommandReply get_settings(CommandContext& ctx) {
  BRELVANO_NEEDS_STATE(ctx);
  core::Settings live;
  {
    // The shared lock lets other readers in and covers only the copy; the JSON is built after its
    // release, so a writer does not wait for it.
    const std::shared_lock lock(ctx.state->settings->lock);
    live = ctx.state->settings->value;
  }
  return core::serialize_settings(live, core::JsonLayout::Compact);
}

// Sends the whole record through apply_settings, which keeps the live usageStats whatever this
// request contains.
CommandReply set_settings(CommandContext& ctx, const core::Settings& settings) {
  BRELVANO_NEEDS_STATE(ctx);
  return settings_reply(apply_settings(apply_env(ctx), *ctx.state, settings));
}

CommandReply set_app_hidden(CommandContext& ctx, const std::string& app_id, bool hidden) {
  BRELVANO_NEEDS_STATE(ctx);
  // The key, not the raw id, is what gets stored. An id whose key is empty is refused before
  // anything is counted or saved.
  const std::string key = app_visibility_key(app_id);
  if (key.empty()) return std::unexpected(CommandError::invalid_argument("appId must not be empty"));
  // Counts requests to hide, even for an app that is already hidden; showing an app is not
  // counted.
  if (hidden) track_system_feature(SystemFeature::HideApp);
  // The edit owns copies of key and hidden and runs inside apply_settings, on the record that is
  // live at that moment and not on one read here.
  SettingsEdit edit = [key, hidden](core::Settings live) { return with_app_visibility(std::move(live), key, hidden); };
  return settings_reply(apply_settings(apply_env(ctx), *ctx.state, std::move(edit)));
}

// Changes only the in-memory set of hidden windows: no settings file is written and no settings
// permit is taken.
CommandReply set_window_hidden(CommandContext& ctx, std::uint64_t window, bool hidden) {
  BRELVANO_NEEDS_STATE(ctx);
  {
    const std::unique_lock lock(ctx.state->hidden_windows->lock);
    // The feature is recorded only when update_hidden_windows returns true, unlike set_app_hidden,
    // which counts by the request alone.
    if (update_hidden_windows(ctx.state->hidden_windows->value, window, hidden)) {
      track_system_feature(SystemFeature::HideWindow);
    }
  }
  // Echoes the requested value, whether or not the set changed.
  return std::string(hidden ? "true" : "false");
}

CommandReply reset_app_visibility(CommandContext& ctx, const std::string& app_id) {
  BRELVANO_NEEDS_STATE(ctx);
  // Runs as an edit for the same reason as in set_app_hidden. The id is passed on as received, and
  // no usage feature is recorded.
  SettingsEdit edit = [app_id](core::Settings live) { return with_app_visibility_reset(std::move(live), app_id); };
  return settings_reply(apply_settings(apply_env(ctx), *ctx.state, std::move(edit)));
}

CommandReply list_work_apps(CommandContext& ctx) {
  (void)ctx;
  core::JsonWriter w;
  core::write_work_apps(w);
  return w.take();
}

CommandReply list_themes(CommandContext& ctx) {
  (void)ctx;
  core::JsonWriter w;
  w.begin_array();
  // Themes are written in the order of theme_presets; with no presets the reply is an empty array.
  for (const auto& theme : core::theme_presets()) core::write_canvas_theme(w, theme);
  w.end_array();
  return w.take();
}

// Passes the settings folder, not the image folder: import_theme_image_reply adds "themes" itself.
// The bytes are moved along, so a large image is not copied here.
CommandReply import_theme_image(CommandContext& ctx, ThemeImageKind kind, std::string bytes) {
  BRELVANO_NEEDS_STATE(ctx);
  return import_theme_image_reply(ctx.state->storage.folder, kind, std::move(bytes));
}

CommandReply get_theme_image_preview(CommandContext& ctx, const std::string& file) {
  BRELVANO_NEEDS_STATE(ctx);
  return theme_image_preview_reply(ctx.state->storage.folder, file);
}

CommandReply get_capture_state(CommandContext& ctx) {
  (void)ctx;
  return capture_state_json(capture_exclusion().read());
}

// Replies with the state that grant_allowance returns, so no second read is needed that could
// already show a later change. hide_again does the same with end_allowance.
CommandReply allow_screenshots(CommandContext& ctx) {
  (void)ctx;
  return capture_state_json(capture_exclusion().grant_allowance());
}

CommandReply hide_again(CommandContext& ctx) {
  (void)ctx;
  return capture_state_json(capture_exclusion().end_allowance());
}

CommandReply restart_app(CommandContext& ctx) {
  const auto& spawn = system_services().spawn_restart;
  // spawn_restart is a replaceable slot and may be empty; calling an empty std::function would
  // throw.
  if (!spawn) return std::unexpected(CommandError::internal("restart is not available"));
  if (auto started = spawn(ctx.app); !started) return std::unexpected(CommandError::internal(started.error().message()));
  // Tells the caller that the restart was started, not that it has finished.
  return std::string("null");
}

CommandReply open_external(CommandContext& ctx, const std::string& url) {
  (void)ctx;
  // Whether the link may be opened is decided in open_external_link; its refusal goes back with
  // the code and text it was given.
  if (auto opened = open_external_link(system_services().opener, url); !opened) {
    return std::unexpected(opened.error());
  }
  return std::string("null");
}

CommandReply open_system_settings_pane(std::string_view pane) {
  // No Screen Recording or Accessibility pane exists on this desktop, and
  // neither permission is needed here: there is nothing to open.
  static std::once_flag logged;
  // Logs once per process, for whichever pane is asked for first. Later calls stay silent but
  // still answer null.
  std::call_once(logged, [pane] {
    kSystemLog.info("settings panes: this system has no {} pane; nothing to open", pane);
  });
  return std::string("null");
}


// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
// Each row ties a command id to a lambda that reads the arguments and then calls the body above
// through answer. Where a row calls need_state, it does so before reading any argument. The
// lambdas capture nothing, so all input arrives through the CommandCall.
constexpr CommandHandler kSystemHandlers[] = {
    {CommandId::get_app_info,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_app_info(ctx); });
     }},
    {CommandId::complete_onboarding,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return complete_onboarding(ctx); });
     }},
    {CommandId::get_permission_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_permission_state(ctx); });
     }},
    {CommandId::request_permission,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return request_permission(ctx); });
     }},
    {CommandId::open_screen_recording_settings,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return open_screen_recording_settings(ctx); });
     }},
    {CommandId::get_settings,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_settings(ctx); });
     }},
    {CommandId::set_settings,
     [](CommandCall& call) {
       call.need_state();
       // Decoded before answer is called and captured by reference, so the row relies on answer
       // running the body before this lambda returns. The other rows with arguments work the same
       // way.
       const auto settings = call.record<core::Settings>("settings", core::deserialize_settings_value);
       call.answer([&](CommandContext& ctx) { return set_settings(ctx, settings); });
     }},
    {CommandId::set_app_hidden,
     [](CommandCall& call) {
       call.need_state();
       // The argument names are part of the interface to the caller: renaming "appId" or "hidden"
       // here breaks existing requests.
       const auto app_id = call.arg<std::string>("appId");
       const auto hidden = call.arg<bool>("hidden");
       call.answer([&](CommandContext& ctx) { return set_app_hidden(ctx, app_id, hidden); });
     }},
    {CommandId::set_window_hidden,
     [](CommandCall& call) {
       call.need_state();
       const auto window = call.arg<std::uint64_t>("windowId");
       const auto hidden = call.arg<bool>("hidden");
       call.answer([&](CommandContext& ctx) { return set_window_hidden(ctx, window, hidden); });
     }},
    {CommandId::reset_app_visibility,
     [](CommandCall& call) {
       call.need_state();
       const auto app_id = call.arg<std::string>("appId");
       call.answer([&](CommandContext& ctx) { return reset_app_visibility(ctx, app_id); });
     }},
    {CommandId::list_work_apps,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return list_work_apps(ctx); });
     }},
    {CommandId::list_themes,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return list_themes(ctx); });
     }},
    {CommandId::import_theme_image,
     [](CommandCall& call) {
       call.need_state();
       RawBody* body = call.raw_body();
       // The header is judged before the bytes are used, so a call without a raw body fails here
       // with "got None".
       const auto kind = read_image_kind(body);
       if (!kind) return call.fail(kind.error());
       if (body == nullptr) return call.fail(CommandError::invalid_argument("send the image's bytes as the raw request body"));
       // Moves the bytes out of the request body, which leaves nothing useful there for a second
       // read.
       call.answer([&](CommandContext& ctx) { return import_theme_image(ctx, *kind, std::move(body->bytes)); });
     }},
    {CommandId::get_theme_image_preview,
     [](CommandCall& call) {
       call.need_state();
       const auto file = call.arg<std::string>("file");
       call.answer([&](CommandContext& ctx) { return get_theme_image_preview(ctx, file); });
     }},
    // The capture state is process-wide and a restart needs no session: these four answer
    // before the set-up step has finished.
    {CommandId::get_capture_state,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return get_capture_state(ctx); });
     }},
    {CommandId::allow_screenshots,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return allow_screenshots(ctx); });
     }},
    {CommandId::hide_again,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return hide_again(ctx); });
     }},
    {CommandId::restart_app,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return restart_app(ctx); });
     }},
    {CommandId::open_external,
     [](CommandCall& call) {
       call.need_state();
       const auto url = call.arg<std::string>("url");
       call.answer([&](CommandContext& ctx) { return open_external(ctx, url); });
     }},
};
}  // namespace

// The span points at a constexpr array with static lifetime, so callers may keep it for as long as
// the program runs.
std::span<const CommandHandler> system_handlers() { return kSystemHandlers; }

#undef BRELVANO_NEEDS_STATE

}  // namespace brelvano::app::commands
