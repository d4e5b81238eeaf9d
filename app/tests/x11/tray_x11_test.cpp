// The menu-bar menu built with its real status item and GTK menu, and Studio's window
// handlers on a window that openbox manages: what the menu's widgets say as the session
// changes, the submenu's items kept through a hundred changes, the close button hiding
// Studio and show_studio_window bringing it back, and a standby Presenter sent back when
// Studio gains the focus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/tray/studio_window.hpp"
#include "runtime/tray/tray_menu.hpp"
#include "support/log_capture.hpp"
#include "support/x11_client.hpp"
#include "support/gtk_main_thread.hpp"

// Last: Xlib's macros (None, Always) would rename the names above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// Runs GTK's default main context on this thread until done() holds or the timeout passes. It
// returns nothing in either case, so a caller has to check the condition again afterwards to tell
// success from a timeout. done() runs once per pass and may run many times, so it must have no
// side effects.
void tray_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // FALSE keeps the iteration from blocking: pending events are drained, then done() is asked
    // again after 5 ms even if no event ever arrives.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}
// The timeout is a second longer than the duration, so it is the condition that ends the wait.
void tray_pump_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  tray_pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

// A snapshot of one menu item. The widget pointers are borrowed, with no reference taken: they
// serve to compare identity between two snapshots and to reach the submenu.
struct Shown {
  std::string label;
  bool enabled;
  GtkWidget* widget;
  GtkWidget* submenu;
};
// Reads the direct children in menu order. Separators are kept as "-" with no submenu, so they
// count in the positions the tests index by.
std::vector<Shown> shown_items(GtkWidget* menu) {
  std::vector<Shown> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* child = GTK_WIDGET(at->data);
    const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(child);
    out.push_back({separator ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(child)),
                   gtk_widget_get_sensitive(child) != FALSE, child,
                   separator ? nullptr : gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))});
  }
  // The list belongs to the caller but the widgets in it stay the menu's, so only the list is
  // freed.
  g_list_free(children);
  return out;
}

// The root's _NET_CLIENT_LIST_STACKING, bottom to top.
std::vector<unsigned long> stacking() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length counts 32-bit units, so up to 4096 windows are read. An absent property gives an
  // empty vector, which callers see as "window not listed".
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands format-32 data back as an array of unsigned long, even where that is 64 bits
    // wide, so count is the number of longs and not of 4-byte words.
    const auto* words = reinterpret_cast<unsigned long*>(data);
    out.assign(words, words + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}
// The widget must be realised: before that it has no GdkWindow to take an id from.
unsigned long xid(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

// Gives each test a window manager, an AppState with an empty capture backend and a Shell that
// manages the state. Tests write the session or settings directly under their locks, call a
// handler with the app, then pump the main context until the widgets or the stacking order show
// the result.
class TrayOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::become_gtk_main_thread();
    wm_ = std::make_unique<capture_x11::testing::WindowManagerGuard>();
    ASSERT_TRUE(wm_->ready()) << "openbox is not managing windows";
    auto settings = core::default_settings();
    settings_ = std::make_shared<SettingsCell>(settings);
    state = std::make_shared<AppState>(capture::SharedBackend{}, capture::list_test_pattern_windows(), "/nonexistent",
                                       settings_, core::new_session(1280, 720), std::chrono::steady_clock::now());
    app = std::make_shared<Shell>(GeneratedContext{});
    app->manage(state);
  }
  void TearDown() override {
    // GTK holds the reference to a toplevel until it is destroyed, so the raw pointers in windows_
    // are good up to here. The pump afterwards lets the events of the destruction run before the
    // next test.
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    tray_pump_for(50ms);
  }
  // Makes a window without showing or realising it, and records it for TearDown. A test that never
  // shows it has a widget with no X window.
  GtkWidget* window(const char* title, int x, int y) {
    GtkWidget* made = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(made), title);
    gtk_window_set_default_size(GTK_WINDOW(made), 300, 200);
    gtk_window_move(GTK_WINDOW(made), x, y);
    windows_.push_back(made);
    return made;
  }
  // Waits for both GTK's mapped flag and the window manager's client list, since a mapped window
  // may not be managed yet and restacking is judged by that list. A failed assertion here returns
  // from this helper only, not from the test.
  void show_managed(GtkWidget* shown) {
    gtk_widget_show_all(shown);
    tray_pump_until([&] {
      const auto clients = stacking();
      return gtk_widget_get_mapped(shown) && std::ranges::find(clients, xid(shown)) != clients.end();
    });
    ASSERT_TRUE(gtk_widget_get_mapped(shown));
  }
  // Replaces the whole session, so nothing of an earlier one is left. Sources get the window ids
  // 9000001, 9000002 and so on, which need no real window. The lock ends with the call, before the
  // caller refreshes the menu or sends an event.
  void set_session(core::SessionStatus status, std::vector<std::pair<std::string, std::string>> sources) {
    const std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session = core::new_session(1280, 720);
    std::uint64_t window = 9000001;
    for (const auto& [app_name, title] : sources) {
      ASSERT_TRUE(core::add_session_source(session, window++, app_name, title, {}, std::nullopt));
    }
    session.status = status;
  }

  // Declared first, so destroyed last: the app and the state are gone before the window manager
  // guard is.
  std::unique_ptr<capture_x11::testing::WindowManagerGuard> wm_;
  std::shared_ptr<SettingsCell> settings_;
  std::shared_ptr<AppState> state;
  AppHandle app;
  std::vector<GtkWidget*> windows_;
};

TEST_F(TrayOnX11, TheMenusWidgetsFollowTheSessionAndKeepTheirSubmenuItemsThroughAHundredChanges) {
  ASSERT_TRUE(install_tray_menu(app).has_value());
  auto menu = app->try_state<TrayMenu>();
  ASSERT_NE(menu, nullptr);
  GtkWidget* root = menu->indicator->menu_widget();
  tray_pump_for(50ms);
  auto items = shown_items(root);
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Brelvano Studio", "-", "No call detected", "Go Live", "Show remote",
                                              "Bring to front", "-", "Visible in screenshots",
                                              "Allow screenshots for 5 minutes", "-", "Quit Brelvano"}));
  // Positions count the separators: 3 is "Go Live", 4 "Show remote", 5 "Bring to front" and 8 the
  // five-minute screenshots item.
  EXPECT_FALSE(items[3].enabled);
  EXPECT_FALSE(items[5].enabled);
  EXPECT_FALSE(items[8].enabled);

  set_session(core::SessionStatus::Draft, {{"xterm", std::string(41, 'x')}, {"", "notes"}});
  refresh_tray_menu(app);
  // The wait is on the enabled state because the label already reads "Go Live" before the refresh
  // and would end it at once.
  tray_pump_until([&] { return shown_items(root)[3].enabled; });
  items = shown_items(root);
  EXPECT_EQ(items[3].label, "Go Live");
  EXPECT_TRUE(items[3].enabled);
  EXPECT_FALSE(items[4].enabled);
  EXPECT_TRUE(items[5].enabled);
  auto front = shown_items(items[5].submenu);
  ASSERT_EQ(front.size(), 2u);
  // The 41-character title is cut to 39 characters and an ellipsis, 40 in all, with the app name
  // not counted. The second source has an empty app name, and "Window" stands in for it.
  EXPECT_EQ(front[0].label, "xterm: " + std::string(39, 'x') + "…");
  EXPECT_EQ(front[1].label, "Window: notes");

  // Live and paused by turns, from the threads the session's events come on.
  for (int i = 0; i < 100; ++i) {
    {
      const std::lock_guard lock(state->session->lock);
      // Even rounds are Live and odd ones Paused, so round 99 leaves the session Paused and the
      // item at "Go Live".
      state->session->value.status = i % 2 == 0 ? core::SessionStatus::Live : core::SessionStatus::Paused;
    }
    // The lock is released before this thread starts, because the test sits in join() until the
    // refresh returns. Nothing pumps GTK meanwhile, so a refresh must not wait for the main
    // thread.
    std::thread([this] { refresh_tray_menu(app); }).join();
    // Pumping only every tenth round lets refreshes from several rounds pile up before the menu
    // handles them.
    if (i % 10 == 0) tray_pump_for(1ms);
  }
  tray_pump_until([&] { return shown_items(root)[3].label == "Pause"; }, 5s);
  tray_pump_for(50ms);
  items = shown_items(root);
  EXPECT_EQ(items[3].label, "Go Live") << "the last change was a pause";
  EXPECT_TRUE(items[4].enabled);
  const auto kept = shown_items(items[5].submenu);
  ASSERT_EQ(kept.size(), 2u);
  // The same pointers as before the hundred changes: the items were updated or left alone, not
  // replaced.
  EXPECT_EQ(kept[0].widget, front[0].widget);
  EXPECT_EQ(kept[1].widget, front[1].widget);
  {
    const std::lock_guard lock(menu->lock);
    // The count backs up the pointer comparison, since a new widget could reuse an old address. It
    // stays at 1 because only the status changed, not the sources.
    EXPECT_EQ(menu->front_rebuilds, 1u);
  }

  set_session(core::SessionStatus::Idle, {});
  refresh_tray_menu(app);
  tray_pump_until([&] { return !shown_items(root)[5].enabled; });
  // With no sources the submenu is not empty: it holds one disabled line. The snapshot is taken
  // anew, as the earlier item pointers need not outlive this change.
  front = shown_items(shown_items(root)[5].submenu);
  ASSERT_EQ(front.size(), 1u);
  EXPECT_EQ(front[0].label, "No shared windows");
  EXPECT_FALSE(front[0].enabled);
}

TEST_F(TrayOnX11, TheCloseButtonHidesStudioWhichComesBackDeiconifiedAndFocused) {
  GtkWidget* studio = window("Brelvano Studio", 100, 100);
  // The handler is given only the app, so the window is registered as "main" before it is
  // installed.
  app->set_window("main", GTK_WINDOW(studio));
  install_studio_window_handler(app);
  show_managed(studio);
  const auto studio_xid = xid(studio);

  testing::LogCapture log;
  // What the window manager's close button sends.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
  // without it the window would lose a reference GTK still counts on.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(studio)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  tray_pump_until([&] { return !gtk_widget_get_mapped(studio); });
  EXPECT_FALSE(gtk_widget_get_visible(studio));
  EXPECT_TRUE(state->studio_hidden_in_menu_bar.load());
  EXPECT_EQ(log.matching("Brelvano Studio closed: running in the menu bar").size(), 1u);
  EXPECT_EQ(app->window("main"), GTK_WINDOW(studio)) << "not destroyed";

  show_studio_window(app);
  tray_pump_until([&] { return gtk_widget_get_mapped(studio) && gtk_window_is_active(GTK_WINDOW(studio)); });
  EXPECT_TRUE(gtk_widget_get_mapped(studio));
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(studio)));
  EXPECT_FALSE(state->studio_hidden_in_menu_bar.load());
  // The same X id as before the close: the window was hidden and shown again, not made anew.
  EXPECT_EQ(xid(studio), studio_xid);

  // Iconified, and asked for from another thread (the remote, a hot key).
  gtk_window_iconify(GTK_WINDOW(studio));
  // The iconified state is the window manager's answer and arrives as an event, so it has to be
  // pumped for.
  tray_pump_until([&] {
    return (gdk_window_get_state(gtk_widget_get_window(studio)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
  EXPECT_TRUE(state->studio_minimised.load()) << "a minimised Studio takes no thumbnails";
  // The main thread is blocked in join(), so the call has to return without waiting for it; the
  // window comes back during the pump that follows.
  std::thread([this] { show_studio_window(app); }).join();
  tray_pump_until([&] {
    return (gdk_window_get_state(gtk_widget_get_window(studio)) & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
           gtk_window_is_active(GTK_WINDOW(studio));
  });
  EXPECT_EQ(gdk_window_get_state(gtk_widget_get_window(studio)) & GDK_WINDOW_STATE_ICONIFIED, 0);
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(studio)));
  EXPECT_FALSE(state->studio_minimised.load());

  // Quitting on close: the shell is asked to end with 0, the window is left to the exit.
  {
    // The scope releases the settings before the close handler runs on this same thread.
    const std::unique_lock lock(settings_->lock);
    settings_->value.keepRunningInMenuBar = false;
  }
  on_studio_close_requested(app);
  EXPECT_EQ(log.matching("Brelvano Studio closed: quitting").size(), 1u);
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(gtk_widget_get_mapped(studio));
}

TEST_F(TrayOnX11, FocusingStudioSendsAnIdlePresenterBackAndLeavesALiveOneAlone) {
  GtkWidget* other = window("other", 400, 300);
  GtkWidget* presenter = window("Brelvano Presenter", 420, 320);
  GtkWidget* studio = window("Brelvano Studio", 900, 100);
  app->set_window("main", GTK_WINDOW(studio));
  app->set_window(kPresenterLabel, GTK_WINDOW(presenter));
  install_studio_window_handler(app);
  show_managed(other);
  show_managed(presenter);
  show_managed(studio);
  // False when either window is missing from the list, so an unlisted window never counts as
  // ordered.
  auto below = [&](GtkWidget* a, GtkWidget* b) {
    const auto order = stacking();
    const auto at_a = std::ranges::find(order, xid(a));
    const auto at_b = std::ranges::find(order, xid(b));
    return at_a != order.end() && at_b != order.end() && at_a < at_b;
  };
  // The Presenter starts above the other window, so being sent back would show as a change of
  // order.
  gtk_window_present(GTK_WINDOW(presenter));
  tray_pump_until([&] { return below(other, presenter); });
  ASSERT_TRUE(below(other, presenter));

  // Live: Studio's focus leaves the Presenter where it is.
  set_session(core::SessionStatus::Live, {{"xterm", "a"}});
  gtk_window_present(GTK_WINDOW(studio));
  tray_pump_until([&] { return gtk_window_is_active(GTK_WINDOW(studio)); });
  // Nothing signals that a restack did not happen, so 300 ms are given for a wrong one to show.
  tray_pump_for(300ms);
  EXPECT_TRUE(below(other, presenter));

  // Idle: it goes to the bottom.
  set_session(core::SessionStatus::Idle, {});
  // Studio still has the focus from the Live part. Moving it to the Presenter first makes the next
  // present a real change of focus.
  gtk_window_present(GTK_WINDOW(presenter));
  tray_pump_until([&] { return gtk_window_is_active(GTK_WINDOW(presenter)); });
  state->studio_hidden_in_menu_bar = true;
  gtk_window_present(GTK_WINDOW(studio));
  tray_pump_until([&] { return below(presenter, other); });
  EXPECT_TRUE(below(presenter, other));
  // The list runs from the bottom up, so the Presenter is below every managed window, not just the
  // other one.
  EXPECT_EQ(stacking().front(), xid(presenter));
  EXPECT_FALSE(state->studio_hidden_in_menu_bar.load()) << "the focus clears the flag";
}


// A kept Presenter that cannot be restacked (here one never realised, so it has no X window)
// is left where it is with a debug line, in the sessions that send it back; a live or
// paused session never tries.
TEST_F(TrayOnX11, APresenterThatCannotBeSentBackIsLoggedAtDebug) {
  GtkWidget* presenter = window("Brelvano Presenter", 420, 320);
  app->set_window(kPresenterLabel, GTK_WINDOW(presenter));
  ASSERT_EQ(gtk_widget_get_window(presenter), nullptr);
  // The expected text is built from the error itself, so the test does not repeat its wording.
  const std::string line = "order the standby Presenter back: " + platform::PlatformError::invalid_handle().message();
  const std::pair<core::SessionStatus, std::size_t> rows[] = {
      {core::SessionStatus::Idle, 1},
      {core::SessionStatus::Draft, 1},
      {core::SessionStatus::Live, 0},
      {core::SessionStatus::Paused, 0},
  };
  for (const auto& [status, lines] : rows) {
    set_session(status, status == core::SessionStatus::Idle ? std::vector<std::pair<std::string, std::string>>{}
                                                             : std::vector<std::pair<std::string, std::string>>{
                                                                   {"xterm", "a"}});
    state->studio_hidden_in_menu_bar = true;
    // A new capture for each row, so the counts start from zero. It is made after the session is
    // set and takes in debug lines.
    testing::LogCapture log("debug");
    on_studio_focused(app);
    EXPECT_EQ(log.matching("order the standby Presenter back: ").size(), lines) << core::session_status_name(status);
    // The same count for the prefix and for the whole line means that each such line carries this
    // error and no other.
    EXPECT_EQ(log.matching(line).size(), lines) << core::session_status_name(status);
    EXPECT_FALSE(state->studio_hidden_in_menu_bar.load()) << "the focus clears the flag all the same";
  }
  EXPECT_FALSE(gtk_widget_get_realized(presenter)) << "nothing realised it on the way";
}

}  // namespace
}  // namespace brelvano::app
