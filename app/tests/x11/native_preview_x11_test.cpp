// The native preview's main-thread set-up refusing what it cannot build on: a call off the
// main thread, a window that is not Studio's overlay host, a GPU that gives no visual for
// the view. Each refusal answers on the request's channel and leaves no view behind.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>

#include "../../runtime/preview/preview_view.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/platform/studio_overlay.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "support/gtk_main_thread.hpp"

namespace brelvano::app {
namespace {

void pump_for(std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class NativePreviewSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::become_gtk_main_thread();
    state = std::make_shared<AppState>(capture::SharedBackend{}, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), core::new_session(1280, 720),
                                       std::chrono::steady_clock::now());
    app = std::make_shared<Shell>(GeneratedContext{});
    app->manage(state);
  }
  void TearDown() override {
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
    pump_for(std::chrono::milliseconds(20));
  }

  // A window as Studio's is built: its content under the overlay host, shown.
  GtkWindow* studio_window(bool with_overlay) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    windows.push_back(window);
    GtkWidget* content = gtk_drawing_area_new();
    if (with_overlay) {
      EXPECT_NE(platform::install_overlay_host(GTK_WINDOW(window), content), nullptr);
    } else {
      gtk_container_add(GTK_CONTAINER(window), content);
    }
    gtk_widget_show_all(window);
    pump_for(std::chrono::milliseconds(50));
    return GTK_WINDOW(window);
  }

  // The set-up's answer to one request: the error text, or "ready".
  std::string answer(GtkWindow* studio, bool off_main, std::shared_ptr<const compositor::GpuContext> gpu = nullptr) {
    auto [tx, rx] = core::make_channel<PreviewDelivery>();
    NativePreviewRequest request;
    request.app = app;
    request.reply = std::move(tx);
    request.gpu = std::move(gpu);
    request.canvas_id = 1;
    if (off_main) {
      std::thread([&] { create_native_preview(std::move(request), studio); }).join();
    } else {
      create_native_preview(std::move(request), studio);
    }
    auto delivered = rx.try_recv();
    if (!delivered) return "no answer";
    if (!*delivered) return delivered->error();
    return "ready";
  }

  std::size_t views_in_layer(GtkWindow* studio) {
    GtkContainer* layer = platform::overlay_layer(studio);
    if (layer == nullptr) return 0;
    GList* children = gtk_container_get_children(layer);
    const std::size_t n = g_list_length(children);
    g_list_free(children);
    return n;
  }

  std::shared_ptr<AppState> state;
  AppHandle app;
  std::vector<GtkWidget*> windows;
};

TEST_F(NativePreviewSetUp, EveryRefusalIsAnsweredWithItsTextAndLeavesNoView) {
  GtkWindow* studio = studio_window(true);
  GtkWindow* plain = studio_window(false);
  struct Case {
    const char* name;
    GtkWindow* window;
    bool off_main;
    const char* text;
  };
  const Case cases[] = {
      {"off the main thread", studio, true, "must be called on the main thread"},
      {"no window", nullptr, false, "invalid window handle"},
      {"a window without the overlay host", plain, false, "invalid window handle"},
      // No GPU context, or one whose config has no X visual: nothing the view could be made with.
      {"no visual for the view", studio, false, "the GPU can't present to the preview view"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.window, c.off_main), c.text) << c.name;
    EXPECT_EQ(views_in_layer(studio), 0u) << c.name;
    std::lock_guard lock(state->canvas_shared->view.lock);
    EXPECT_EQ(state->canvas_shared->view.value, nullptr) << c.name;
  }
  EXPECT_FALSE(state->canvas_shared->active.load()) << "no refusal makes the preview active";
  EXPECT_FALSE(platform::overlay_layer_place(studio).shown);
}

}  // namespace
}  // namespace brelvano::app
