// Studio inside the shell: the window "main" registered by label, the configuration's
// policy, the shell's listeners reached by every event, and commands refused until the
// set-up step has handed the shell its state.
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "studio_harness.hpp"

namespace brelvano::app {
namespace {

TEST(StudioInShell, OpensMainAndRoutesCommandsAndEvents) {
  gtk_init(nullptr, nullptr);
  auto app = std::make_shared<Shell>(build_app_configuration());
  StudioOptions options;
  options.ephemeral = true;
  auto window = open_studio_window(app, options);
  ASSERT_TRUE(window.has_value()) << window.error().message();
  EXPECT_EQ(app->window("main"), *window);
  EXPECT_EQ(open_studio_window(app, options).value(), *window);  // one Studio window

  auto services = studio_services(app);
  ASSERT_NE(services, nullptr);
  WebKitWebView* view = services->host->view();
  ASSERT_TRUE(testing::pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && uri != nullptr && is_studio_uri(uri);
      },
      std::chrono::seconds(30)));

  // The shell's own listeners see every event after the page does.
  std::string heard;
  app->listen("toast", [&](const std::string& payload) { heard = payload; });
  ASSERT_TRUE(emit_toast(app, {ToastLevel::Info, "hello"}));
  EXPECT_EQ(heard, R"({"level":"info","message":"hello"})");

  // Without AppState the commands that read it are refused with the state text.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view,
      R"(try { await window.__BRELVANO_IPC__.invoke("stop_session", {}); return "resolved"; }
         catch (e) { return String(e); })",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  ASSERT_TRUE(testing::pump_until([&] { return result.done; }, std::chrono::seconds(20)));
  EXPECT_EQ(result.text, "state not managed for parameter `state` on command `stop_session`: set-up has not finished");

  // A destroyed Studio window is no longer reachable by its label.
  gtk_widget_destroy(GTK_WIDGET(*window));
  EXPECT_EQ(app->window("main"), nullptr);
  // Opening it again loads Studio afresh in a new view.
  auto reopened = open_studio_window(app, options);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(app->window("main"), *reopened);
  view = services->host->view();
  ASSERT_TRUE(testing::pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && uri != nullptr && is_studio_uri(uri);
      },
      std::chrono::seconds(30)));
  // The fresh page has its bridge and answers.
  const std::pair<const char*, const char*> checks[] = {
      {"return typeof window.__BRELVANO_IPC__;", "object"},
      {"return JSON.stringify(await window.__BRELVANO_IPC__.invoke('get_accessibility_permission', {}));", "\"granted\""},
  };
  for (const auto& [body, expected] : checks) {
    result = {};
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out->text = std::string("ERROR: ") + (error != nullptr ? error->message : "?");
            g_clear_error(&error);
          }
          out->done = true;
        },
        &result);
    ASSERT_TRUE(testing::pump_until([&] { return result.done; }, std::chrono::seconds(20))) << body;
    EXPECT_EQ(result.text, expected) << body;
  }
  // The view goes while the loop still runs, not in the process's exit.
  gtk_widget_destroy(GTK_WIDGET(*reopened));
  testing::pump_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace brelvano::app
