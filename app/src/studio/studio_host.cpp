/*
 * Builds the WebKit context, web view and GTK window that show Studio, and keeps them on Studio's
 * own address. The constructor prepares what outlives a single page: the token, the context with
 * its scheme handler, and the content manager with the bridge script. The view and window come
 * later, from ensure_view and create_main_window, and share the Impl whose address the signal
 * handlers get as user data. Destroying the window releases the view and its outbox, and a later
 * create_main_window builds new ones on the same context and token.
 */
#include "brelvano/app/studio_host.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"
#include "brelvano/platform/studio_overlay.hpp"
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "bridge_script.hpp"
#include "brelvano/app/command_acl.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/core/text.hpp"
#include "studio_host_impl.hpp"
#include "studio_outbox.hpp"

namespace brelvano::app {

// The scan starts at 1 to skip the program's own name. The variable counts only when it is exactly
// "1", so BRELVANO_AUTOMATION=true leaves automation off.
bool automation_requested(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--automation") return true;
  }
  const char* env = std::getenv("BRELVANO_AUTOMATION");
  return env != nullptr && std::strcmp(env, "1") == 0;
}

bool automation_requested(int argc, char** argv) {
  return automation_requested(std::vector<std::string>(argv, argv + argc));
}

// Compares parsed parts rather than a text prefix, so a longer host that merely begins with
// Studio's does not pass. A port of -1 means none was given: the same address with :80 yields 80
// and is refused, as is one with a user name.
bool is_studio_uri(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme != nullptr && kStudioScheme == scheme && host != nullptr && kStudioHost == host &&
                    g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  // The scheme and host strings belong to the parsed address, so it may be released only after the
  // comparison.
  g_uri_unref(parsed);
  return ours;
}

bool is_studio_ipc_uri(std::string_view uri) {
  if (!is_studio_uri(uri)) return false;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  // The path as the scheme handler will see it, with %-escapes and dot segments resolved.
  gchar* path = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
  // A path that cannot be unescaped counts as the command channel, so on_decide_policy refuses it
  // as a page.
  const bool ipc = path == nullptr || std::string_view(path).starts_with(kStudioIpcPrefix);
  g_free(path);
  g_uri_unref(parsed);
  return ipc;
}

namespace {

std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // The call may fill fewer bytes than asked, so each pass asks for the rest: after 10 of 16
    // bytes, the next asks for 6.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(g_random_int());
  std::string token;
  // Two padded digits per byte keep the token at 32 characters; unpadded, a byte of 10 would add
  // just "a".
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& impl = *static_cast<StudioHost::Impl*>(data);
  // Other decisions, such as those about responses, carry no navigation action, so the cast below
  // would not fit them. FALSE leaves them to WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The command channel is for the bridge's requests, never a page to show: a form posted to
  // it, a link or an address would otherwise run the command and show its raw reply.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_studio_uri(uri) ||
      is_studio_ipc_uri(uri)) {
    ++impl.refused_navigations;
    log_target("brelvano_app_lib::studio")->warn("studio: refused to open {} in Studio",
                                                 uri != nullptr ? core::quote_prefix(uri) : "(no address)");
    // TRUE tells WebKit that the decision has been made here; it must go with the ignore call, or
    // the default handling would follow.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  // Counted together with the navigations that on_decide_policy refuses.
  ++static_cast<StudioHost::Impl*>(data)->refused_navigations;
  return nullptr;  // Studio opens no windows of its own
}

// The callback is optional. It can run more than once for one page, since a crash reports it and
// the reload that follows reports it again when loading starts, so it must tolerate repeats.
void tell_page_gone(const StudioHost::Impl& impl) {
  if (impl.options.page_gone) impl.options.page_gone();
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  log_target("brelvano_app_lib::studio")->warn("studio: the page's web process ended ({}); reloading Studio",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
  tell_page_gone(*static_cast<StudioHost::Impl*>(data));
  webkit_web_view_reload(view);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A starting load replaces the current document, whether by reload or navigation. The first load
  // of a new view reports too, before any page was there.
  if (event == WEBKIT_LOAD_STARTED) tell_page_gone(*static_cast<StudioHost::Impl*>(data));
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<StudioHost::Impl*>(data);
  // The driver gets Studio's one view, built now if no window has asked for it yet. Impl keeps its
  // own reference, which release_view drops.
  WebKitWebView* view = impl.ensure_view();
  if (impl.window != nullptr) gtk_window_present(impl.window);
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Brelvano");
  webkit_application_info_set_version(info, 1, 0, 5);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

// Returns the existing view or builds one. The signal handlers are connected before the load
// starts, so the first navigation already passes through on_decide_policy.
WebKitWebView* StudioHost::Impl::ensure_view() {
  if (view != nullptr) return view;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The context, content manager and automation flag can be set only at construction, so the view
  // cannot be made first and configured afterwards.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "settings", settings, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // A new widget starts with a floating reference. Taking it makes Impl an owner beside the
  // container, so the view outlives the window's teardown until release_view lets go.
  g_object_ref_sink(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  if (options.automation) {
    // The driver closes the browsing context it was given when its session ends.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto& self = *static_cast<Impl*>(data);
                       if (self.window != nullptr) gtk_widget_destroy(GTK_WIDGET(self.window));
                     }),
                     this);
  }

  // The outbox must exist before the page loads, because posted invokes are answered through it.
  outbox = std::make_shared<StudioOutbox>(view);
  hub_view = dispatch.events().attach_view(outbox);

  const std::string address = fmt::format("{}/{}", kStudioOrigin, options.window.url);
  webkit_web_view_load_uri(view, address.c_str());
  return view;
}

// Requires the compiled configuration to contain a window labelled kStudioWindowLabel.
WindowDefinition compiled_studio_window() { return *build_compiled_config().window(kStudioWindowLabel); }
std::string compiled_content_security_policy() { return build_compiled_config().content_security_policy; }

StudioHost::StudioHost(DispatchHost& dispatch, AssetTable assets, StudioOptions options)
    : impl_(std::make_unique<Impl>(dispatch, std::move(assets), std::move(options))) {
  Impl& impl = *impl_;
  impl.token = random_token();

  WebKitWebsiteDataManager* data = nullptr;
  // Without a data directory nothing is kept on disk, just as when ephemeral is set, and ephemeral
  // wins if both are given. Otherwise a directory of /d/webkit puts the cache in /d/webkit/cache.
  if (impl.options.ephemeral || impl.options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = impl.options.data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", impl.options.data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // The literal scheme here must stay equal to kStudioScheme, or is_studio_uri would refuse the
  // very requests this context routes to the handler.
  webkit_security_manager_register_uri_scheme_as_secure(security, "brelvano");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "brelvano");
  webkit_web_context_register_uri_scheme(
      impl.context, "brelvano",
      [](WebKitURISchemeRequest* request, gpointer self) {
        handle_studio_scheme_request(*static_cast<Impl*>(self), request);
      },
      &impl, nullptr);

  if (impl.options.automation) {
    webkit_web_context_set_automation_allowed(impl.context, TRUE);
    g_signal_connect(impl.context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }

  impl.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content, "brelvanoInvoke", nullptr);
  // The part after "::" must match the handler name registered above, otherwise the page's
  // messages would not reach handle_studio_invoke.
  g_signal_connect(impl.content, "script-message-with-reply-received::brelvanoInvoke",
                   G_CALLBACK(handle_studio_invoke), &impl);
  // Only the top frame of the program's own pages gets the bridge.
  const std::string source = bridge_script_source(impl.token);
  const gchar* allow[] = {"brelvano://localhost/*", nullptr};
  // Injecting at document start puts the bridge in place before the page's own scripts run. The
  // script stays with the content manager, so reloads and later views get it with the same token.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(impl.content, script);
  webkit_user_script_unref(script);
}

// Can run twice, from the window's destroy handler and again from the destructor; the second pass
// finds everything cleared and does nothing.
void StudioHost::Impl::release_view() {
  // Pending replies may still hold the outbox after Impl lets go. Closing it before the view is
  // released makes their deliveries receive null rather than a dangling view.
  if (outbox) outbox->close();
  outbox.reset();
  if (hub_view != 0) dispatch.events().detach_view(hub_view);
  hub_view = 0;
  if (view != nullptr) {
    g_object_unref(view);
    tell_page_gone(*this);
  }
  view = nullptr;
}

StudioHost::~StudioHost() {
  Impl& impl = *impl_;
  if (impl.window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl.window));  // releases the view
  // Covers a view that automation created without any window. It precedes the release of the
  // content manager and context that the view was built on.
  impl.release_view();
  if (impl.content != nullptr) g_object_unref(impl.content);
  if (impl.context != nullptr) g_object_unref(impl.context);
}

GtkWindow* StudioHost::create_main_window() {
  Impl& impl = *impl_;
  // A repeated call returns the same window without raising it.
  if (impl.window != nullptr) return impl.window;
  WebKitWebView* view = impl.ensure_view();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl.window = GTK_WINDOW(window);
  // The window gets its own copy of the label and frees it when it goes.
  g_object_set_data_full(G_OBJECT(window), "brelvano-window-label", g_strdup(impl.options.window.label.c_str()), g_free);
  gtk_window_set_title(impl.window, impl.options.window.title.c_str());
  gtk_window_set_default_size(impl.window, impl.options.window.width, impl.options.window.height);
  GdkGeometry hints{};
  hints.min_width = impl.options.window.min_width;
  hints.min_height = impl.options.window.min_height;
  // Just the minimum size is flagged as set, so the zeroes in the other fields of hints are
  // ignored.
  gtk_window_set_geometry_hints(impl.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(impl.window, TRUE);
  // The web view sits under an overlay whose pass-through layer carries the native
  // canvas preview over the page's preview area.
  if (platform::install_overlay_host(impl.window, GTK_WIDGET(view)) == nullptr) {
    // Without an overlay host the view goes straight into the window.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
  // A destroyed window takes its page with it; opening Studio again loads a fresh one.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& self = *static_cast<Impl*>(data);
                     // Cleared first, so whatever release_view sets off no longer finds a window
                     // that is being destroyed.
                     self.window = nullptr;
                     self.release_view();
                   }),
                   &impl);
  gtk_widget_show_all(window);
  gtk_window_present(impl.window);
  return impl.window;
}

GtkWindow* StudioHost::main_window() const { return impl_->window; }
// Can be set while main_window is null, when automation asked for a view first.
WebKitWebView* StudioHost::view() const { return impl_->view; }
WebKitWebContext* StudioHost::context() const { return impl_->context; }
// The counts belong to the host and carry on across windows and reloads.
std::uint64_t StudioHost::refused_navigations() const { return impl_->refused_navigations; }
std::uint64_t StudioHost::refused_invokes() const { return impl_->refused_invokes; }
std::uint64_t StudioHost::malformed_invokes() const { return impl_->malformed_invokes; }
const std::string& StudioHost::bridge_token() const { return impl_->token; }

}  // namespace brelvano::app
