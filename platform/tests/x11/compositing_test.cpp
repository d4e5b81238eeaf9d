/*
 * Starts and stops a real xcompmgr as a child process and compares three answers to the same
 * question: the direct query, the listener's notices and whether a panel has a drawable. The
 * display must have no compositing manager at the start, since the first checks expect none.
 */
#include "brelvano/platform/compositing.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "brelvano/platform/window_options.hpp"
#include "support/gtk_fixture.hpp"

extern char** environ;

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A transparent panel draws into its own window only while a compositing manager runs; the
// change notice follows the manager starting and stopping.
TEST(Compositing, TheQueryTheNoticeAndTheLayersDrawable) {
  ensure_gtk();
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_POPUP);
  // Set before the window is realized, because the visual is fixed once its X window exists.
  apply_window_options(GTK_WINDOW(panel), {.ignores_mouse = true, .transparent = true});
  gtk_window_set_default_size(GTK_WINDOW(panel), 120, 80);
  gtk_widget_realize(panel);
  ASSERT_EQ(visual_depth(xid_of(panel)), 32) << "GDK's RGBA visual";

  // The listener writes here by reference, so it has to be removed before this vector goes out of
  // scope, on the skip path as well as at the end.
  std::vector<bool> heard;
  const std::uint64_t id = add_compositing_listener([&](bool composited) { heard.push_back(composited); });
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(screen_is_composited());
  EXPECT_EQ(tool_layer_drawable(GTK_WINDOW(panel)), std::nullopt) << "no manager: no drawing surface";

  char name[] = "xcompmgr";
  char* argv[] = {name, nullptr};
  pid_t manager = -1;
  // posix_spawnp returns an error number, zero meaning started. GTEST_SKIP leaves the function, so
  // the cleanup comes before it.
  if (posix_spawnp(&manager, "xcompmgr", nullptr, nullptr, argv, environ) != 0) {
    remove_compositing_listener(id);
    gtk_widget_destroy(panel);
    GTEST_SKIP() << "xcompmgr is not installed (scripts/deps.sh)";
  }
  ASSERT_TRUE(pump_until([&] { return screen_is_composited(); }, 20s));
  ASSERT_TRUE(pump_until([&] { return !heard.empty(); }, 5s));
  EXPECT_TRUE(heard.back());
  EXPECT_EQ(tool_layer_drawable(GTK_WINDOW(panel)), std::optional<unsigned long>(xid_of(panel)));

  // An opaque window never gets a drawing surface.
  GtkWidget* opaque = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(opaque);
  // A server's default visual may itself be 32 bits deep; the check applies only where depth tells
  // the two kinds of window apart.
  if (visual_depth(xid_of(opaque)) != 32) {
    EXPECT_EQ(tool_layer_drawable(GTK_WINDOW(opaque)), std::nullopt);
  }
  gtk_widget_destroy(opaque);

  ::kill(manager, SIGTERM);
  ::waitpid(manager, nullptr, 0);
  ASSERT_TRUE(pump_until([&] { return !screen_is_composited(); }, 20s));
  // At least one notice for the start and one for the stop; only the last value counts, so
  // repeated notices do no harm.
  ASSERT_TRUE(pump_until([&] { return heard.size() >= 2 && !heard.back(); }, 5s));
  EXPECT_EQ(tool_layer_drawable(GTK_WINDOW(panel)), std::nullopt);

  remove_compositing_listener(id);
  gtk_widget_destroy(panel);
  pump_for(20ms);
}

}  // namespace
}  // namespace brelvano::platform
