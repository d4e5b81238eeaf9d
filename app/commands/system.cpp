// The application, permission, settings, visibility, theme and capture-state commands: their
// bodies, then their table. Bodies that are not built yet answer "notImplemented".
#include "commands/system.hpp"
#include "brelvano/app/event_hub.hpp"

#include <fmt/format.h>

#include <string_view>

namespace brelvano::app::commands {
namespace {

// The image kind from the request header, with the form of the refusal text.
std::expected<ThemeImageKind, CommandError> read_image_kind(const RawBody& body) {
  static constexpr std::string_view kHeader = "brelvano-image-kind";
  const auto value = body.header(kHeader);
  bool printable = value.has_value();
  if (value) {
    for (unsigned char c : *value) printable = printable && c >= 0x20 && c < 0x7f;
  }
  if (printable && *value == "background") return ThemeImageKind::Background;
  if (printable && *value == "overlay") return ThemeImageKind::Overlay;
  std::string shown = "None";
  if (printable) {
    std::string quoted;
    for (char c : *value) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    shown = fmt::format("Some(\"{}\")", quoted);
  }
  return std::unexpected(
      CommandError::invalid_argument(fmt::format("{} must be background or overlay, got {}", kHeader, shown)));
}

}  // namespace

CommandReply get_app_info(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply complete_onboarding(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_permission_state(CommandContext& ctx) {
  // X11 has no Screen Recording permission: capture never needs one.
  (void)ctx;
  return std::string("\"notRequired\"");
}

CommandReply request_permission(CommandContext& ctx) {
  (void)ctx.host.events().emit("permission_state_changed", "{\"state\":\"notRequired\"}");
  return std::string("\"notRequired\"");
}

CommandReply open_screen_recording_settings(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_settings(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_settings(CommandContext& ctx, const core::Settings& /*settings*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_app_hidden(CommandContext& ctx, const std::string& /*app_id*/, bool /*hidden*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_window_hidden(CommandContext& ctx, std::uint64_t /*window*/, bool /*hidden*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply reset_app_visibility(CommandContext& ctx, const std::string& /*app_id*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply list_work_apps(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply list_themes(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply import_theme_image(CommandContext& ctx, ThemeImageKind /*kind*/, std::string /*bytes*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_theme_image_preview(CommandContext& ctx, const std::string& /*file*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_capture_state(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply allow_screenshots(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply hide_again(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restart_app(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply open_external(CommandContext& ctx, const std::string& /*url*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
constexpr CommandHandler kHandlers[] = {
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
       const auto settings = call.record<core::Settings>("settings", core::deserialize_settings_value);
       call.answer([&](CommandContext& ctx) { return set_settings(ctx, settings); });
     }},
    {CommandId::set_app_hidden,
     [](CommandCall& call) {
       call.need_state();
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
       if (body == nullptr) return call.fail(CommandError::invalid_argument("send the image's bytes as the raw request body"));
       const auto kind = read_image_kind(*body);
       if (!kind) return call.fail(kind.error());
       call.answer([&](CommandContext& ctx) { return import_theme_image(ctx, *kind, std::move(body->bytes)); });
     }},
    {CommandId::get_theme_image_preview,
     [](CommandCall& call) {
       call.need_state();
       const auto file = call.arg<std::string>("file");
       call.answer([&](CommandContext& ctx) { return get_theme_image_preview(ctx, file); });
     }},
    {CommandId::get_capture_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_capture_state(ctx); });
     }},
    {CommandId::allow_screenshots,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return allow_screenshots(ctx); });
     }},
    {CommandId::hide_again,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return hide_again(ctx); });
     }},
    {CommandId::restart_app,
     [](CommandCall& call) {
       call.need_state();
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

std::span<const CommandHandler> system_handlers() { return kHandlers; }

}  // namespace brelvano::app::commands
