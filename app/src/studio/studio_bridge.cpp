// The page's invokes: accepted only from Studio's own top frame, then handed to the shell's
// plug-in gate or the dispatcher. Replies leave through the view's queue.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"

#include <atomic>
#include <expected>
#include <optional>

#include "brelvano/app/command_acl.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/app/studio_error.hpp"
#include "brelvano/core/text.hpp"
#include "studio_host_impl.hpp"

namespace brelvano::app {
namespace {

// Answers a script message. The reply handle and its script context are only touched on the
// main thread, inside the view's queue.
class ScriptReplySink final : public ReplySink {
 public:
  ScriptReplySink(std::shared_ptr<StudioOutbox> outbox, WebKitScriptMessageReply* reply, JSCContext* context)
      : outbox_(std::move(outbox)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReplySink() override {
    if (reply_ != nullptr) answer(false, "\"the call was dropped\"");
  }

  void resolve(std::string json_text) override { answer(true, std::move(json_text)); }
  void reject(std::string json_text) override { answer(false, std::move(json_text)); }

 private:
  void answer(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    outbox_->push([reply, context, ok, text = std::move(text)](WebKitWebView*) {
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::shared_ptr<StudioOutbox> outbox_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::atomic<std::uint64_t> next_listener_id{1};

// The shell's own commands that Studio's window may call. Only event listening and emitting
// do anything here: events reach the page through the bridge's listen, so listen and
// unlisten only hand out and take back ids.
void handle_plugin_command(StudioHost::Impl& impl, const std::string& key, const nlohmann::json& args, Reply& reply) {
  if (!plugin_command_allowed(key, kStudioWindowLabel, true)) {
    return reply.reject(json_string(fmt::format("Command {} not allowed by ACL", core::quote_prefix(key))));
  }
  if (key == "plugin:event|listen") {
    return reply.resolve(std::to_string(next_listener_id.fetch_add(1)));
  }
  if (key == "plugin:event|unlisten") return reply.resolve("null");
  if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    const auto event = args.is_object() ? args.find("event") : args.end();
    if (!args.is_object() || event == args.end() || !event->is_string()) {
      return reply.reject(json_string(fmt::format("invalid args `event` for command `{}`", key)));
    }
    const auto payload = args.find("payload");
    const std::string text = payload == args.end() ? "null"
                                                   : payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto sent = impl.dispatch.events().emit(event->get<std::string>(), text);
    if (!sent) return reply.reject(json_string(sent.error().message()));
    return reply.resolve("null");
  }
  reply.reject(json_string(fmt::format("Command {} is not available in Brelvano", core::quote_prefix(key))));
}

}  // namespace

namespace {

// A string member of the posted message, or nothing (also when it is not valid text).
// JSC's own conversion to UTF-8 cuts a string short at a lone UTF-16 surrogate, which
// could turn "set_layout\uD800x" into "set_layout"; JSON escapes the surrogate instead,
// and the strict JSON reader then refuses it.
std::optional<std::string> string_member(JSCValue* message, const char* name, bool& present) {
  present = false;
  if (!jsc_value_object_has_property(message, name)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(message, name);
  std::optional<std::string> text;
  if (value != nullptr && !jsc_value_is_undefined(value)) {
    present = true;
    if (jsc_value_is_string(value)) {
      gchar* json = jsc_value_to_json(value, 0);
      if (json != nullptr) {
        const auto parsed = nlohmann::json::parse(json, nullptr, false);
        if (parsed.is_string()) text = parsed.get<std::string>();
      }
      g_free(json);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// The arguments: the bridge sends them as JSON text ("json"); a message posted by hand
// may carry the value itself ("args"). Text that does not parse (bad UTF-16 turns into
// unpaired surrogate escapes) is an error.
std::expected<nlohmann::json, StudioError> read_arguments(JSCValue* message) {
  bool present = false;
  std::optional<std::string> text = string_member(message, "json", present);
  if (present && !text) return std::unexpected(StudioError(StudioErrorKind::arguments_not_text));
  if (!present && jsc_value_object_has_property(message, "args")) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (args != nullptr && !jsc_value_is_undefined(args)) {
      gchar* json = jsc_value_to_json(args, 0);
      if (json == nullptr) {
        g_object_unref(args);
        return std::unexpected(StudioError(StudioErrorKind::arguments_not_writable));
      }
      text = json;
      g_free(json);
    }
    if (args != nullptr) g_object_unref(args);
  }
  if (!text) return nlohmann::json::object();
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) {
    return std::unexpected(StudioError(StudioErrorKind::arguments_malformed));
  }
  return parsed;
}

bool jsc_value_is_string_member(JSCValue* message, const char* name) {
  JSCValue* value = jsc_value_object_get_property(message, name);
  const bool is_string = value != nullptr && jsc_value_is_string(value);
  if (value != nullptr) g_object_unref(value);
  return is_string;
}

// A string member as JSC converts it, possibly cut short: only for showing in errors and logs.
std::string lossy_string_member(JSCValue* message, const char* name) {
  JSCValue* value = jsc_value_object_get_property(message, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    if (chars != nullptr) text = chars;
    g_free(chars);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// `shown` is the name as errors may quote it (already a short prefix).
void refuse_malformed(StudioHost::Impl& impl, Reply& reply, std::string_view shown_name, std::string_view why) {
  ++impl.malformed_invokes;
  const std::string shown = shown_name.empty() ? std::string("(no name)") : std::string(shown_name);
  log_target("brelvano_app_lib::studio")->warn("studio: refused a malformed invoke of {}: {}", shown, why);
  reply.reject(json_string(fmt::format("Malformed invoke of {}: {}", shown, why)));
}

}  // namespace

gboolean handle_studio_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* script_reply,
                              gpointer data) {
  auto& impl = *static_cast<StudioHost::Impl*>(data);
  const bool is_object = jsc_value_is_object(value);
  bool has_cmd = false, has_token = false;
  const auto cmd = is_object ? string_member(value, "cmd", has_cmd) : std::nullopt;
  const auto token = is_object ? string_member(value, "token", has_token) : std::nullopt;
  // What may be shown of the name in errors and logs: valid text, a short prefix of it.
  const std::string command = cmd ? *cmd : std::string();
  const std::string shown = core::quote_prefix(cmd || !has_cmd ? command : lossy_string_member(value, "cmd"));
  Reply reply(command, std::make_unique<ScriptReplySink>(impl.outbox, script_reply, jsc_value_get_context(value)));

  // Anything loaded into the view can reach the handler; only the bridge of Studio's own top
  // frame knows the token, and only while the view shows the program's own page.
  const char* uri = impl.view != nullptr ? webkit_web_view_get_uri(impl.view) : nullptr;
  const bool from_studio = uri != nullptr && is_studio_uri(uri) && token && *token == impl.token;
  if (!from_studio) {
    ++impl.refused_invokes;
    log_target("brelvano_app_lib::studio")->warn("studio: refused an invoke of {} that did not come from Studio's page", shown);
    reply.reject(json_string(fmt::format("Command {} not allowed by ACL", shown)));
    return TRUE;
  }
  // From Studio's own bridge, but not a message it could act on.
  if (!cmd || cmd->empty() || !core::is_valid_utf8(*cmd)) {
    const char* why = !has_cmd || (cmd && cmd->empty()) ? "it names no command"
                      : jsc_value_is_string_member(value, "cmd")
                          ? "the command name is not valid text (a lone UTF-16 surrogate?)"
                          : "the command name is not a string";
    refuse_malformed(impl, reply, shown, why);
    return TRUE;
  }
  auto args = read_arguments(value);
  if (!args) {
    refuse_malformed(impl, reply, shown, args.error().message());
    return TRUE;
  }

  if (command.starts_with("plugin:")) {
    handle_plugin_command(impl, command, *args, reply);
    return TRUE;
  }
  Invoke invoke{command, std::move(*args), std::move(reply), std::string(kStudioWindowLabel)};
  if (!invoke_handler(impl.dispatch, invoke)) invoke.reply.reject(json_string(command_not_found_text(command)));
  return TRUE;
}

}  // namespace brelvano::app
