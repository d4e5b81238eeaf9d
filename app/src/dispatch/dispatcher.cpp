#include "brelvano/app/dispatcher.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "brelvano/app/command_args.hpp"
#include "brelvano/app/command_catalogue.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/core/text.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/core/template_json.hpp"
#include "commands/blur.hpp"
#include "commands/ink.hpp"
#include "commands/library.hpp"
#include "commands/preview.hpp"
#include "commands/session.hpp"
#include "commands/system.hpp"
#include "commands/usage_stats.hpp"
#include "commands/window_size.hpp"

namespace brelvano::app {

CommandError not_built_yet(std::string_view command) {
  return CommandError::not_implemented(
      fmt::format("The {} command isn't available in this version of Brelvano yet.", command));
}

// A name from the page may be anything, up to megabytes: only its start is quoted.
std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", core::quote_prefix(command));
}

namespace {

constexpr std::array<std::string_view, 4> kLayoutKinds = {"autoGrid", "focusFilmstrip", "followActive", "freeform"};
constexpr std::array<std::string_view, 2> kBlurStyles = {"blur", "solidFill"};

// A read that fails ends the call with its text as a JSON string; nothing later is read.
#define BRELVANO_ARG(var, expr)                     \
  auto var##_read = (expr);                         \
  if (!var##_read) {                                \
    invoke.reply.reject(json_string(var##_read.error())); \
    return;                                         \
  }                                                 \
  auto var = std::move(*var##_read)

// The state lookup at its place in a command's reading order.
#define BRELVANO_STATE()                                                                          \
  if (!host.app_state_ready()) {                                                                  \
    invoke.reply.reject(json_string(fmt::format(                                                  \
        "state not managed for parameter `state` on command `{}`: set-up has not finished", name))); \
    return;                                                                                       \
  }                                                                                               \
  ctx.state = host.app_state()

void answer(Invoke& invoke, CommandReply reply) {
  if (reply) {
    invoke.reply.resolve(std::move(*reply));
  } else {
    invoke.reply.reject(serialize_command_error(reply.error()));
  }
}

std::expected<commands::StartSessionRequest, std::string> read_start_session_request(const nlohmann::json& object) {
  commands::StartSessionRequest request;
  const auto windows = object.find("windows");
  if (windows == object.end()) return std::unexpected(arg_detail::missing_field("windows"));
  if (!windows->is_array()) return std::unexpected(arg_detail::invalid_type(*windows, "a sequence"));
  for (const auto& w : *windows) {
    auto id = arg_detail::u64(w);
    if (!id) return std::unexpected(id.error());
    request.windows.push_back(*id);
  }
  if (const auto present = object.find("present"); present != object.end()) {
    auto value = arg_detail::boolean(*present);
    if (!value) return std::unexpected(value.error());
    request.present = *value;
  }
  if (const auto layout = object.find("layout"); layout != object.end() && !layout->is_null()) {
    auto value = arg_detail::enumeration(*layout, kLayoutKinds);
    if (!value) return std::unexpected(value.error());
    request.layout = *value;
  }
  if (const auto hidden = object.find("hidden"); hidden != object.end()) {
    if (!hidden->is_array()) return std::unexpected(arg_detail::invalid_type(*hidden, "a sequence"));
    for (const auto& w : *hidden) {
      auto id = arg_detail::u64(w);
      if (!id) return std::unexpected(id.error());
      request.hidden.push_back(*id);
    }
  }
  return request;
}

// A record read by one of core's readers, its error in the reader's words.
template <typename T, typename Read>
std::expected<T, std::string> typed(const nlohmann::json& value, Read read) {
  auto out = read(value);
  if (!out) return std::unexpected(out.error().message);
  return std::move(*out);
}

core::JsonReadResult<core::InkPoint> read_ink_point(const core::Json& value) {
  core::InkPoint point;
  core::RecordReader reader("InkPoint");
  reader.member("x", core::MemberPresence::Required, point.x, core::read_f32)
      .member("y", core::MemberPresence::Required, point.y, core::read_f32)
      .member("pressure", core::MemberPresence::Required, point.pressure, core::read_f32)
      .member("t", core::MemberPresence::Required, point.t, core::read_f32);
  return core::read_record(reader, value, point);
}

core::JsonReadResult<core::PreviewPlacement> read_preview_placement(const core::Json& value) {
  core::PreviewPlacement placement;
  core::RecordReader reader("PreviewPlacement");
  reader.member("rect", core::MemberPresence::Required, placement.rect, core::read_template_rect)
      .member("clip", core::MemberPresence::Nullable, placement.clip, core::read_template_rect)
      .member("dpr", core::MemberPresence::Required, placement.dpr, core::read_f32)
      .member("visible", core::MemberPresence::Required, placement.visible, core::read_bool)
      .member("viewportHeight", core::MemberPresence::Nullable, placement.viewportHeight, core::read_f32);
  return core::read_record(reader, value, placement);
}

std::optional<core::BlurStyle> blur_style(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return core::blur_style_from_name(*name);
}

// The image kind from the request header, with the form of the refusal text.
std::expected<commands::ThemeImageKind, CommandError> read_image_kind(const RawBody& body) {
  static constexpr std::string_view kHeader = "brelvano-image-kind";
  const auto value = body.header(kHeader);
  bool printable = value.has_value();
  if (value) {
    for (unsigned char c : *value) printable = printable && c >= 0x20 && c < 0x7f;
  }
  if (printable && *value == "background") return commands::ThemeImageKind::Background;
  if (printable && *value == "overlay") return commands::ThemeImageKind::Overlay;
  std::string shown = "None";
  if (printable) {
    std::string quoted;
    for (char c : core::quote_prefix(*value)) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    shown = fmt::format("Some(\"{}\")", quoted);
  }
  return std::unexpected(
      CommandError::invalid_argument(fmt::format("{} must be background or overlay, got {}", kHeader, shown)));
}

void run_arm(DispatchHost& host, CommandId id, std::string_view name, Invoke& invoke) {
  using namespace commands;
  const ArgReader args(name, invoke.payload);
  CommandContext ctx{host, nullptr, name, host.app_handle()};
  switch (id) {
    // --- Session, sources and layout
    case CommandId::start_session: {
      BRELVANO_STATE();
      BRELVANO_ARG(record, args.record("request", "StartSessionRequest"));
      auto request = read_start_session_request(*record);
      if (!request) return invoke.reply.reject(json_string(args.error("request", request.error())));
      return answer(invoke, start_session(ctx, *request));
    }
    case CommandId::add_source: {
      BRELVANO_STATE();
      BRELVANO_ARG(window, args.u64("window"));
      BRELVANO_ARG(hidden, args.optional_bool("hidden"));
      return answer(invoke, add_source(ctx, window, hidden.value_or(false)));
    }
    case CommandId::remove_source: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      return answer(invoke, remove_source(ctx, source));
    }
    case CommandId::stop_session: {
      BRELVANO_STATE();
      return answer(invoke, stop_session(ctx));
    }
    case CommandId::open_presenter: {
      BRELVANO_STATE();
      BRELVANO_ARG(live, args.optional_bool("live"));
      return answer(invoke, open_presenter(ctx, live));
    }
    case CommandId::get_session_state: {
      BRELVANO_STATE();
      auto snapshot = refresh_session_placements(ctx);
      if (!snapshot) return answer(invoke, std::unexpected(snapshot.error()));
      return answer(invoke, session_state_json(*snapshot));
    }
    case CommandId::reorder_sources: {
      BRELVANO_STATE();
      BRELVANO_ARG(order, args.u32_list("order"));
      return answer(invoke, reorder_sources(ctx, order));
    }
    case CommandId::drop_source: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      BRELVANO_ARG(target, args.u32("target"));
      return answer(invoke, drop_source(ctx, source, target));
    }
    case CommandId::set_layout: {
      BRELVANO_STATE();
      BRELVANO_ARG(layout, args.enumeration("layout", kLayoutKinds));
      return answer(invoke, set_layout(ctx, *layout));
    }
    case CommandId::set_focus: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.optional_u32("source"));
      return answer(invoke, set_focus(ctx, source));
    }
    case CommandId::toggle_boost: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.optional_u32("source"));
      return answer(invoke, toggle_boost(ctx, source));
    }
    case CommandId::focus_source: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.optional_u32("source"));
      BRELVANO_ARG(toggle, args.optional_bool("toggle"));
      return answer(invoke, focus_source(ctx, source, toggle.value_or(false)));
    }
    case CommandId::set_freeform_rect: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      BRELVANO_ARG(rect, args.record("rect", "Rect"));
      return answer(invoke, set_freeform_rect(ctx, source, *rect));
    }
    case CommandId::set_sharing: {
      BRELVANO_STATE();
      BRELVANO_ARG(sharing, args.boolean("sharing"));
      return answer(invoke, set_sharing(ctx, sharing));
    }
    case CommandId::pause: {
      BRELVANO_STATE();
      return answer(invoke, pause(ctx));
    }
    case CommandId::resume: {
      BRELVANO_STATE();
      return answer(invoke, resume(ctx));
    }
    case CommandId::set_preview_placement: {
      BRELVANO_STATE();
      BRELVANO_ARG(record, args.record("placement", "PreviewPlacement"));
      auto placement = typed<core::PreviewPlacement>(*record, read_preview_placement);
      if (!placement) return invoke.reply.reject(json_string(args.error("placement", placement.error())));
      return answer(invoke, set_preview_placement(ctx, *placement));
    }
    case CommandId::set_preview_chrome: {
      BRELVANO_STATE();
      BRELVANO_ARG(record, args.record("chrome", "PreviewChrome"));
      auto chrome = typed<core::PreviewChrome>(*record, commands::read_preview_chrome);
      if (!chrome) return invoke.reply.reject(json_string(args.error("chrome", chrome.error())));
      return answer(invoke, set_preview_chrome(ctx, *chrome));
    }
    // --- Ink, tools and blur
    case CommandId::set_ink_tool: {
      BRELVANO_STATE();
      BRELVANO_ARG(tool, args.record("tool", "InkToolState"));
      return answer(invoke, set_ink_tool(ctx, *tool));
    }
    case CommandId::get_tool_state: {
      BRELVANO_STATE();
      return answer(invoke, get_tool_state(ctx));
    }
    case CommandId::set_tool_state: {
      BRELVANO_STATE();
      BRELVANO_ARG(state, args.record("state", "ToolState"));
      return answer(invoke, set_tool_state(ctx, *state));
    }
    case CommandId::undo_ink: {
      BRELVANO_STATE();
      return answer(invoke, undo_ink(ctx));
    }
    case CommandId::clear_ink: {
      BRELVANO_STATE();
      return answer(invoke, clear_ink(ctx));
    }
    case CommandId::ink_begin: {
      BRELVANO_ARG(record, args.record("point", "InkPoint"));
      auto point = typed<core::InkPoint>(*record, read_ink_point);
      if (!point) return invoke.reply.reject(json_string(args.error("point", point.error())));
      BRELVANO_ARG(persistent, args.boolean("persistent"));
      BRELVANO_STATE();
      return answer(invoke, ink_begin(ctx, *point, persistent));
    }
    case CommandId::ink_points: {
      BRELVANO_ARG(stroke, args.u32("stroke"));
      BRELVANO_ARG(record, args.record_list("points", "InkPoint"));
      auto points = typed<std::vector<core::InkPoint>>(
          *record, [](const core::Json& v) { return core::read_list(v, read_ink_point); });
      if (!points) return invoke.reply.reject(json_string(args.error("points", points.error())));
      BRELVANO_STATE();
      return answer(invoke, ink_points(ctx, stroke, *points));
    }
    case CommandId::ink_end: {
      BRELVANO_STATE();
      BRELVANO_ARG(stroke, args.u32("stroke"));
      return answer(invoke, ink_end(ctx, stroke));
    }
    case CommandId::add_blur_region: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      BRELVANO_ARG(rect, args.record("rect", "Rect"));
      BRELVANO_ARG(style, args.optional_enumeration("style", kBlurStyles));
      auto rect_value = typed<core::Rect>(*rect, core::read_template_rect);
      if (!rect_value) return invoke.reply.reject(json_string(args.error("rect", rect_value.error())));
      return answer(invoke, add_blur_region(ctx, source, *rect_value, blur_style(style)));
    }
    case CommandId::add_blur_region_at: {
      BRELVANO_STATE();
      BRELVANO_ARG(rect, args.record("rect", "Rect"));
      BRELVANO_ARG(style, args.optional_enumeration("style", kBlurStyles));
      auto rect_value = typed<core::Rect>(*rect, core::read_template_rect);
      if (!rect_value) return invoke.reply.reject(json_string(args.error("rect", rect_value.error())));
      return answer(invoke, add_blur_region_at(ctx, *rect_value, blur_style(style)));
    }
    case CommandId::update_blur_region: {
      BRELVANO_STATE();
      BRELVANO_ARG(region, args.u32("region"));
      BRELVANO_ARG(rect, args.record("rect", "Rect"));
      BRELVANO_ARG(style, args.optional_enumeration("style", kBlurStyles));
      auto rect_value = typed<core::Rect>(*rect, core::read_template_rect);
      if (!rect_value) return invoke.reply.reject(json_string(args.error("rect", rect_value.error())));
      return answer(invoke, update_blur_region(ctx, region, *rect_value, blur_style(style)));
    }
    case CommandId::remove_blur_region: {
      BRELVANO_STATE();
      BRELVANO_ARG(region, args.u32("region"));
      return answer(invoke, remove_blur_region(ctx, region));
    }
    case CommandId::set_source_blur: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      BRELVANO_ARG(style, args.optional_enumeration("style", kBlurStyles));
      return answer(invoke, set_source_blur(ctx, source, blur_style(style)));
    }
    // --- Source library, thumbnails and combos
    case CommandId::list_windows: {
      BRELVANO_STATE();
      BRELVANO_ARG(include, args.optional_bool("includeTestPatterns"));
      return answer(invoke, list_windows(ctx, include.value_or(false)));
    }
    case CommandId::get_app_icon: {
      BRELVANO_STATE();
      BRELVANO_ARG(window, args.u64("window"));
      return answer(invoke, get_app_icon(ctx, window));
    }
    case CommandId::subscribe_thumbnails: {
      BRELVANO_STATE();
      BRELVANO_ARG(windows, args.window_ids("windows"));
      BRELVANO_ARG(include, args.optional_bool("includeHidden"));
      return answer(invoke, subscribe_thumbnails(ctx, windows, include.value_or(false)));
    }
    case CommandId::unsubscribe_thumbnails: {
      BRELVANO_STATE();
      return answer(invoke, unsubscribe_thumbnails(ctx));
    }
    case CommandId::list_combos: {
      BRELVANO_STATE();
      return answer(invoke, list_combos(ctx));
    }
    case CommandId::save_combo: {
      BRELVANO_STATE();
      BRELVANO_ARG(combo_name, args.string("name"));
      BRELVANO_ARG(combo_id, args.optional_string("id"));
      return answer(invoke, save_combo(ctx, combo_name, combo_id));
    }
    case CommandId::start_combo: {
      BRELVANO_STATE();
      BRELVANO_ARG(combo_id, args.string("id"));
      return answer(invoke, start_combo(ctx, combo_id));
    }
    case CommandId::delete_combo: {
      BRELVANO_STATE();
      BRELVANO_ARG(combo_id, args.string("id"));
      return answer(invoke, delete_combo(ctx, combo_id));
    }
    case CommandId::rename_combo: {
      BRELVANO_STATE();
      BRELVANO_ARG(combo_id, args.string("id"));
      BRELVANO_ARG(combo_name, args.string("name"));
      return answer(invoke, rename_combo(ctx, combo_id, combo_name));
    }
    case CommandId::reorder_combos: {
      BRELVANO_STATE();
      BRELVANO_ARG(order, args.string_list("order"));
      return answer(invoke, reorder_combos(ctx, order));
    }
    case CommandId::set_combo_hotkey: {
      BRELVANO_STATE();
      BRELVANO_ARG(combo_id, args.string("id"));
      BRELVANO_ARG(hotkey, args.optional_string("hotkey"));
      return answer(invoke, set_combo_hotkey(ctx, combo_id, hotkey));
    }
    case CommandId::get_combo_availability: {
      BRELVANO_STATE();
      return answer(invoke, get_combo_availability(ctx));
    }
    case CommandId::open_app: {
      BRELVANO_ARG(app, args.record("app", "AppIdentity"));
      BRELVANO_STATE();
      return answer(invoke, open_app(ctx, *app));
    }
    // --- Window fitting, bring to front and Accessibility
    case CommandId::fit_window_to_cell: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      return answer(invoke, fit_window_to_cell(ctx, source));
    }
    case CommandId::fit_window_sharp: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      return answer(invoke, fit_window_sharp(ctx, source));
    }
    case CommandId::restore_window_size: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      return answer(invoke, restore_window_size(ctx, source));
    }
    case CommandId::fit_all_windows: {
      BRELVANO_STATE();
      return answer(invoke, fit_all_windows(ctx));
    }
    case CommandId::restore_all_windows: {
      BRELVANO_STATE();
      return answer(invoke, restore_all_windows(ctx));
    }
    case CommandId::bring_window_to_front: {
      BRELVANO_STATE();
      BRELVANO_ARG(source, args.u32("source"));
      return answer(invoke, bring_window_to_front(ctx, source));
    }
    case CommandId::get_window_size_state: {
      BRELVANO_STATE();
      return answer(invoke, get_window_size_state(ctx));
    }
    case CommandId::get_accessibility_permission:
      return answer(invoke, get_accessibility_permission(ctx));
    case CommandId::request_accessibility_permission: {
      BRELVANO_STATE();
      return answer(invoke, request_accessibility_permission(ctx));
    }
    case CommandId::open_accessibility_settings:
      return answer(invoke, open_accessibility_settings(ctx));
    // --- Application, permission, settings, visibility, themes and capture state
    case CommandId::get_app_info: {
      BRELVANO_STATE();
      return answer(invoke, get_app_info(ctx));
    }
    case CommandId::complete_onboarding: {
      BRELVANO_STATE();
      return answer(invoke, complete_onboarding(ctx));
    }
    case CommandId::get_permission_state: {
      BRELVANO_STATE();
      return answer(invoke, get_permission_state(ctx));
    }
    case CommandId::request_permission: {
      BRELVANO_STATE();
      return answer(invoke, request_permission(ctx));
    }
    case CommandId::open_screen_recording_settings:
      return answer(invoke, open_screen_recording_settings(ctx));
    case CommandId::get_settings: {
      BRELVANO_STATE();
      return answer(invoke, get_settings(ctx));
    }
    case CommandId::set_settings: {
      BRELVANO_STATE();
      BRELVANO_ARG(record, args.record("settings", "Settings"));
      auto settings = core::deserialize_settings_value(*record);
      if (!settings) return invoke.reply.reject(json_string(args.error("settings", settings.error().message)));
      return answer(invoke, set_settings(ctx, *settings));
    }
    case CommandId::set_app_hidden: {
      BRELVANO_STATE();
      BRELVANO_ARG(app_id, args.string("appId"));
      BRELVANO_ARG(hidden, args.boolean("hidden"));
      return answer(invoke, set_app_hidden(ctx, app_id, hidden));
    }
    case CommandId::set_window_hidden: {
      BRELVANO_STATE();
      BRELVANO_ARG(window, args.u64("windowId"));
      BRELVANO_ARG(hidden, args.boolean("hidden"));
      return answer(invoke, set_window_hidden(ctx, window, hidden));
    }
    case CommandId::reset_app_visibility: {
      BRELVANO_STATE();
      BRELVANO_ARG(app_id, args.string("appId"));
      return answer(invoke, reset_app_visibility(ctx, app_id));
    }
    case CommandId::list_work_apps:
      return answer(invoke, list_work_apps(ctx));
    case CommandId::list_themes:
      return answer(invoke, list_themes(ctx));
    case CommandId::import_theme_image: {
      BRELVANO_STATE();
      auto* body = std::get_if<RawBody>(&invoke.payload);
      if (body == nullptr) {
        return answer(invoke, std::unexpected(CommandError::invalid_argument(
                                  "send the image's bytes as the raw request body")));
      }
      auto kind = read_image_kind(*body);
      if (!kind) return answer(invoke, std::unexpected(kind.error()));
      return answer(invoke, import_theme_image(ctx, *kind, std::move(body->bytes)));
    }
    case CommandId::get_theme_image_preview: {
      BRELVANO_STATE();
      BRELVANO_ARG(file, args.string("file"));
      return answer(invoke, get_theme_image_preview(ctx, file));
    }
    case CommandId::get_capture_state: {
      BRELVANO_STATE();
      return answer(invoke, get_capture_state(ctx));
    }
    case CommandId::allow_screenshots: {
      BRELVANO_STATE();
      return answer(invoke, allow_screenshots(ctx));
    }
    case CommandId::hide_again: {
      BRELVANO_STATE();
      return answer(invoke, hide_again(ctx));
    }
    case CommandId::restart_app: {
      BRELVANO_STATE();
      return answer(invoke, restart_app(ctx));
    }
    case CommandId::open_external: {
      BRELVANO_STATE();
      BRELVANO_ARG(url, args.string("url"));
      return answer(invoke, open_external(ctx, url));
    }
    // --- Calls, usage statistics and the update check
    case CommandId::get_call_state: {
      BRELVANO_STATE();
      return answer(invoke, get_call_state(ctx));
    }
    case CommandId::get_usage_stats: {
      BRELVANO_STATE();
      return answer(invoke, get_usage_stats(ctx));
    }
    case CommandId::set_usage_stats: {
      BRELVANO_STATE();
      BRELVANO_ARG(enabled, args.boolean("enabled"));
      return answer(invoke, set_usage_stats(ctx, enabled));
    }
    case CommandId::reset_usage_stats_id: {
      BRELVANO_STATE();
      return answer(invoke, reset_usage_stats_id(ctx));
    }
    case CommandId::track_event: {
      BRELVANO_STATE();
      BRELVANO_ARG(record, args.record("event", "ClientEvent"));
      auto client_event = analytics::read_client_event(*record);
      BRELVANO_ARG(event, client_event ? ArgResult<analytics::UsageEvent>(std::move(*client_event))
                                       : std::unexpected(args.error("event", client_event.error())));
      return answer(invoke, track_event(ctx, std::move(event)));
    }
    case CommandId::check_for_updates: {
      BRELVANO_STATE();
      BRELVANO_ARG(launch, args.optional_bool("launch"));
      return answer(invoke, check_for_updates(ctx, launch));
    }
    case CommandId::install_update: {
      BRELVANO_STATE();
      return answer(invoke, install_update(ctx));
    }
  }
  invoke.reply.reject(serialize_command_error(CommandError::internal("The command has no handler.")));
}

#undef BRELVANO_ARG
#undef BRELVANO_STATE

// A body that throws must not take the program down: its call fails with "internal".
void run_guarded(DispatchHost& host, CommandId id, std::string_view name, Invoke& invoke) {
  try {
    run_arm(host, id, name, invoke);
  } catch (const std::exception& e) {
    log_target("brelvano_app_lib::commands")->error("commands: {} failed: {}", name, e.what());
    invoke.reply.reject(serialize_command_error(CommandError::internal(fmt::format("{} failed: {}", name, e.what()))));
  } catch (...) {
    log_target("brelvano_app_lib::commands")->error("commands: {} failed", name);
    invoke.reply.reject(serialize_command_error(CommandError::internal(fmt::format("{} failed", name))));
  }
}

}  // namespace

bool invoke_handler(DispatchHost& host, Invoke& invoke) {
  const auto info = find_command(invoke.command);
  if (!info) return false;
  if (info->kind == CommandKind::Sync) {
    run_guarded(host, info->id, info->name, invoke);
    return true;
  }
  host.spawn([&host, id = info->id, name = info->name, call = std::move(invoke)]() mutable {
    run_guarded(host, id, name, call);
  });
  return true;
}

}  // namespace brelvano::app
