#pragma once
// A real Studio window and view for tests, loaded from the embedded asset table, with a
// way to run script in the page and wait for its answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/app/asset_table.hpp"
#include "brelvano/app/studio_host.hpp"
#include "fake_dispatch_host.hpp"

namespace brelvano::app {
// The built-in page's table, generated for the tests beside whatever Studio is embedded.
std::span<const EmbeddedAsset> studio_page_assets();
}  // namespace brelvano::app

namespace brelvano::app::testing {

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, span + std::chrono::seconds(1));
}

class StudioViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gtk_init(nullptr, nullptr);
    StudioOptions options;
    options.ephemeral = true;
    options.automation = automation_;
    studio_ = std::make_unique<StudioHost>(dispatch_, AssetTable(studio_page_assets()), options);
    studio_->create_main_window();
    ASSERT_TRUE(wait_for_page()) << "Studio's page did not load";
  }
  void TearDown() override {
    studio_.reset();
    pump_for(std::chrono::milliseconds(20));
  }

  bool wait_for_page() {
    return pump_until(
        [&] {
          WebKitWebView* view = studio_->view();
          if (webkit_web_view_is_loading(view)) return false;
          const char* uri = webkit_web_view_get_uri(view);
          return uri != nullptr && is_studio_uri(uri);
        },
        std::chrono::seconds(30)) &&
           js("return typeof window.__BRELVANO_IPC__;") == "object" &&
           // The page's own start-up calls are handled before this one returns.
           js(R"(if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r));
                 await window.__BRELVANO_IPC__.invoke("get_permission_state", {});
                 return "ready";)") == "ready";
  }

  // Runs `body` as an async function in the page; its result is returned as a string
  // (JSON text for anything that is not a string). A script failure returns "ERROR: …".
  std::string js(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    struct Result {
      bool done = false;
      std::string text;
    };
    auto result = std::make_shared<Result>();
    auto* keep = new std::shared_ptr<Result>(result);
    webkit_web_view_call_async_javascript_function(
        studio_->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> out(static_cast<std::shared_ptr<Result>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            (*out)->text = std::string("ERROR: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          } else {
            gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
            (*out)->text = text != nullptr ? text : "undefined";
            g_free(text);
            g_object_unref(value);
          }
          (*out)->done = true;
        },
        keep);
    if (!pump_until([&] { return result->done; }, timeout)) return "ERROR: timed out";
    return result->text;
  }

  FakeDispatchHost dispatch_;
  std::unique_ptr<StudioHost> studio_;
  bool automation_ = false;
};

}  // namespace brelvano::app::testing
