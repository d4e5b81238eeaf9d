// The page's invokes: accepted only from Studio's own top frame, then handed to the shell's
// plug-in gate or the dispatcher. Replies leave through the view's queue.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"

#include <atomic>

#include "brelvano/app/command_acl.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/studio_config.hpp"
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
  if (!plugin_command_allowed(key, kStudioWindow.label, true)) {
    return reply.reject(json_string(fmt::format("Command {} not allowed by ACL", key)));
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
    if (!sent) return reply.reject(json_string(sent.error()));
    return reply.resolve("null");
  }
  reply.reject(json_string(fmt::format("Command {} is not available in Brelvano", key)));
}

}  // namespace

gboolean handle_studio_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* script_reply,
                              gpointer data) {
  auto& impl = *static_cast<StudioHost::Impl*>(data);
  gchar* text = jsc_value_to_json(value, 0);
  nlohmann::json message = text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);

  std::string command;
  if (message.is_object()) {
    if (const auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) command = cmd->get<std::string>();
  }
  Reply reply(command, std::make_unique<ScriptReplySink>(impl.outbox, script_reply, jsc_value_get_context(value)));

  // Anything loaded into the view can reach the handler; only the bridge of Studio's own top
  // frame knows the token, and only while the view shows the program's own page.
  const char* uri = impl.view != nullptr ? webkit_web_view_get_uri(impl.view) : nullptr;
  bool from_studio = uri != nullptr && is_studio_uri(uri) && message.is_object();
  if (from_studio) {
    const auto token = message.find("token");
    from_studio = token != message.end() && token->is_string() && token->get<std::string>() == impl.token;
  }
  if (!from_studio) {
    ++impl.refused_invokes;
    log_target("brelvano_app_lib::studio")->warn("studio: refused an invoke of {} that did not come from Studio's page", command);
    reply.reject(json_string(fmt::format("Command {} not allowed by ACL", command)));
    return TRUE;
  }

  nlohmann::json args = nlohmann::json::object();
  if (const auto found = message.find("args"); found != message.end()) args = std::move(*found);

  if (command.starts_with("plugin:")) {
    handle_plugin_command(impl, command, args, reply);
    return TRUE;
  }
  Invoke invoke{command, std::move(args), std::move(reply), std::string(kStudioWindow.label)};
  if (!invoke_handler(impl.dispatch, invoke)) invoke.reply.reject(json_string(command_not_found_text(command)));
  return TRUE;
}

}  // namespace brelvano::app
