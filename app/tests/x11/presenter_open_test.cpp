/*
 * Opens, attaches and closes the Presenter window on a real X display, and checks the outcome in
 * three places: the returned value, the shell's window table and what xdotool or xwininfo sees.
 * The test thread is the GTK main thread and has to keep turning the loop, because openings and
 * closings run on other threads and need main-loop turns to finish. A test therefore starts the
 * call on a worker, pumps until a flag is set, and joins. The canvas passes by move from the
 * opening to the test, sometimes through the shared runtime state, and finally into close_canvas.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../../runtime/canvas/presenter_opening.hpp"
#include "../../runtime/canvas/presenter_window.hpp"
#include "../../runtime/canvas/sharing_warnings.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/presenter_window.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "support/gtk_main_thread.hpp"

namespace brelvano::app {
namespace {

// Returns what the command printed, line ends included. The exit status is dropped, and a pipe
// that cannot be opened gives the same empty string as a command that prints nothing.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Returns nothing on a time-out, so a caller must check its condition again afterwards. With a
// condition that is always false it simply keeps the loop running for the given time. The inner
// loop empties the queue before the condition is looked at again, so a queue that never runs dry
// would hold it past the deadline.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool platform_minimized(GtkWindow* window) { return platform::presenter_minimized(window); }
std::optional<std::pair<std::uint32_t, std::uint32_t>> presenter_size(GtkWindow* window) {
  return platform::presenter_inner_size(window);
}

class PresenterOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::become_gtk_main_thread();
    auto session = core::new_session(1280, 720);
    state = std::make_shared<AppState>(capture::SharedBackend{}, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       std::chrono::steady_clock::now());
    app = std::make_shared<Shell>(GeneratedContext{});
    app->manage(state);
  }

  // Runs an opening on a worker, as the command pool would, while this thread is the loop.
  template <typename F>
  auto on_worker(F opening) {
    // An optional, so the opening's result type needs no default constructor; it is filled on the
    // worker and read after the join.
    std::optional<std::invoke_result_t<F>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(opening());
      // Set after the result is stored, so the pump cannot end on success with the result still
      // missing.
      done = true;
    });
    pump_until([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    return std::move(*result);
  }

  std::shared_ptr<AppState> state;
  AppHandle app;
};

TEST_F(PresenterOpening, OneWindowWhoseInsideIsTheCanvasAndNothingLeftAfterClosing) {
  auto canvas = on_worker([&] { return open_canvas(app, 1280, 720, false); });
  ASSERT_TRUE(canvas.has_value()) << canvas.error().message();
  EXPECT_EQ(presenter_opening_count(), 0u);
  ASSERT_NE(app->window(kPresenterLabel), nullptr);
  pump_until([&] { return !run("xdotool search --name 'Brelvano Presenter'").empty(); });
  const auto ids = run("xdotool search --name 'Brelvano Presenter'");
  // xdotool prints one id per line, so the number of line ends is the number of windows: "123\n"
  // gives 1, and a second window would give 2.
  ASSERT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
  const auto info = run("xwininfo -id " + ids.substr(0, ids.find('\n')));
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
  pump_until([] { return false; }, std::chrono::seconds(1));  // a few frames

  std::atomic<bool> closed{false};
  // Closing runs off the main thread while this one pumps. The wait needs both signs, the call's
  // return and the window's leaving the shell, as neither is assumed to come first.
  std::thread closer([&] {
    close_canvas(std::move(*canvas));
    closed = true;
  });
  pump_until([&] { return closed.load() && app->window(kPresenterLabel) == nullptr; });
  closer.join();
  EXPECT_EQ(app->window(kPresenterLabel), nullptr);
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(run("xdotool search --name 'Brelvano Presenter'").empty());
}

TEST_F(PresenterOpening, AnOldWindowThatStaysFailsAfterTwoSecondsAndTheCountReturns) {
  // A "canvas" window that the shell keeps listing after it was asked to go.
  GtkWidget* old = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The test's own reference keeps the object valid even if the opening destroys the window, so
  // the pointer can still be released at the end.
  g_object_ref(old);
  app->set_window(kPresenterLabel, GTK_WINDOW(old));
  const auto start = std::chrono::steady_clock::now();
  auto canvas = on_worker([&] { return open_canvas(app, 1280, 720, false); });
  ASSERT_FALSE(canvas.has_value());
  EXPECT_EQ(canvas.error().message(), "the previous Brelvano Presenter window is still closing; try again");
  // Only the lower bound is checked: the opening must have given the old window its two seconds
  // before it failed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(presenter_opening_count(), 0u);
  app->set_window(kPresenterLabel, nullptr);
  g_object_unref(old);
}

TEST_F(PresenterOpening, AttachWithoutACanvasAndADraftThatEndedMeanwhile) {
  auto none = on_worker([&] { return attach_presenter_to_draft(app, 1280, 720, 1, false); });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "Brelvano Presenter isn't open");

  // A draft that ends between the window's build and its set-up, both main-loop turns.
  {
    std::lock_guard lock(state->session->lock);
    // The status is Draft before the draft canvas is opened, and it is what the end of the test
    // compares with to show that nothing went live.
    state->session->value.status = core::SessionStatus::Draft;
  }
  auto draft = on_worker([&] { return open_draft_canvas(app, 1280, 720); });
  ASSERT_TRUE(draft.has_value()) << draft.error().message();
  {
    std::lock_guard lock(state->runtime.lock);
    // Attaching finds the draft in the runtime state, so the canvas must be stored there first.
    // Taking it out again is how this test ends the draft.
    state->runtime.value.canvas = std::make_unique<Canvas>(std::move(*draft));
  }
  // Two layers: an empty optional means the call never returned, while an expected without a value
  // means it returned with an error.
  std::optional<std::expected<void, CanvasError>> attached;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    attached.emplace(attach_presenter_to_draft(app, 1280, 720, 1, false));
    done = true;
  });
  std::unique_ptr<Canvas> ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // One main-loop turn at a time: the set-up cannot run before the turn that built the
    // window has returned here.
    g_main_context_iteration(nullptr, FALSE);
    // The window's presence in the shell shows that the build turn has run. The canvas is moved
    // out before the next turn, so the set-up finds the draft gone.
    if (!ended && app->window(kPresenterLabel) != nullptr) {
      std::lock_guard lock(state->runtime.lock);
      ended = std::move(state->runtime.value.canvas);
    }
    if (!ended) std::this_thread::yield();
  }
  worker.join();
  ASSERT_TRUE(ended) << "the window was never built";
  ASSERT_TRUE(attached.has_value());
  ASSERT_FALSE(attached->has_value());
  EXPECT_EQ(attached->error().message(), "the draft ended while Brelvano Presenter was opening");
  {
    std::lock_guard lock(state->session->lock);
    EXPECT_EQ(state->session->value.status, core::SessionStatus::Draft) << "nothing went live";
  }
  EXPECT_EQ(presenter_opening_count(), 0u);
  // The worker has already returned its error, but the window's removal may still need main-loop
  // turns, so it is waited for.
  pump_until([&] { return app->window(kPresenterLabel) == nullptr; });
  EXPECT_EQ(app->window(kPresenterLabel), nullptr) << "the half-opened window goes";
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    // The canvas was moved out of the runtime state, so the test owns it and has to close it
    // itself.
    close_canvas(std::move(*ended));
    closed = true;
  });
  pump_until([&] { return closed.load(); });
  closer.join();
}

TEST_F(PresenterOpening, AWindowBuiltAfterTheOpeningGaveUpGoesAgain) {
  // A main loop that is always busy for a while before it takes the next job: the opening's
  // quick look for an old window still gets its turn, its window build comes too late.
  set_presenter_build_timeout_for_testing(std::chrono::milliseconds(50));
  std::atomic<bool> busy{true};
  // Jobs posted but not yet begun. Only the flood thread raises it and only the main loop lowers
  // it, so it stays at two or less.
  std::atomic<int> queued{0};
  std::thread flood([&] {
    while (busy) {
      if (queued < 2) {
        ++queued;
        (void)platform::post_to_main([&] {
          // Lowered before the sleep, so the flood can post a replacement while this job holds the
          // loop. A build queued behind one such job waits about 150 ms, well past the 50 ms
          // limit.
          --queued;
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The opening's build must queue behind the flood's jobs: started first, on a loaded machine it
  // could reach an empty queue and be built at once.
  while (queued < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::optional<std::expected<Canvas, CanvasError>> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(open_canvas(app, 1280, 720, false));
    done = true;
  });
  // One job at a time: the flood never lets the queue run dry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  // The flood ends only after the opening has returned. Jobs it left in the queue refer to this
  // test's locals, and the two seconds of pumping below let them run while those still exist.
  busy = false;
  flood.join();
  ASSERT_TRUE(result.has_value());
  auto& opened = *result;
  // The time limit is not part of the fixture and would carry over to later tests, so it is raised
  // again before the next assertion can leave the test.
  set_presenter_build_timeout_for_testing(std::chrono::seconds(10));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "the main loop did not build the Presenter window");
  EXPECT_EQ(presenter_opening_count(), 0u);
  // The loop catches up: the late build leaves no window behind.
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(app->window(kPresenterLabel), nullptr);
  EXPECT_TRUE(run("xdotool search --name 'Brelvano Presenter'").empty());
}

TEST_F(PresenterOpening, AttachingToADraftPresentsAndTheDraftGoesLive) {
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Draft;
  }
  auto draft = on_worker([&] { return open_draft_canvas(app, 1280, 720); });
  ASSERT_TRUE(draft.has_value()) << draft.error().message();
  {
    std::lock_guard lock(state->runtime.lock);
    state->runtime.value.canvas = std::make_unique<Canvas>(std::move(*draft));
  }
  auto attached = on_worker([&] { return attach_presenter_to_draft(app, 1280, 720, 1, false); });
  ASSERT_TRUE(attached.has_value()) << attached.error().message();
  {
    std::lock_guard lock(state->session->lock);
    // Attaching itself moves the session from Draft to Live and marks it as shared; the test sets
    // neither.
    EXPECT_EQ(state->session->value.status, core::SessionStatus::Live);
    EXPECT_TRUE(state->session->value.hasShared);
  }
  EXPECT_NE(app->window(kPresenterLabel), nullptr);
  // A second attach while the window is up must succeed, not fail as a repeated opening.
  auto again = on_worker([&] { return attach_presenter_to_draft(app, 1280, 720, 0, false); });
  EXPECT_TRUE(again.has_value()) << "already presenting: nothing to do";
  std::unique_ptr<Canvas> canvas;
  {
    std::lock_guard lock(state->runtime.lock);
    // Moved out under the lock and closed after its release, so close_canvas does not run with the
    // runtime lock held by this test.
    canvas = std::move(state->runtime.value.canvas);
  }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    close_canvas(std::move(*canvas));
    closed = true;
  });
  pump_until([&] { return closed.load() && app->window(kPresenterLabel) == nullptr; });
  closer.join();
  EXPECT_EQ(app->window(kPresenterLabel), nullptr);
}

TEST_F(PresenterOpening, StandbyIsNotCountedAndGoesBehind) {
  GtkWidget* studio = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The Presenter's title also begins with this word, so the searches use '^Brelvano$' to match
  // Studio's window alone.
  gtk_window_set_title(GTK_WINDOW(studio), "Brelvano");
  gtk_widget_show(studio);
  app->set_window("main", GTK_WINDOW(studio));
  pump_until([&] { return !run("xdotool search --name '^Brelvano$'").empty(); });
  std::atomic<std::uint32_t> highest{0};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      // Keeps the largest count seen, sampled about every millisecond from before the opening
      // until after it. Load and store are separate steps, which is enough because only this
      // thread writes.
      highest = std::max(highest.load(), presenter_opening_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto canvas = on_worker([&] { return block_on_open_canvas(app, 1280, 720); });
  watching = false;
  watcher.join();
  ASSERT_TRUE(canvas.has_value()) << canvas.error().message();
  EXPECT_EQ(highest.load(), 0u);
  // Gives the window manager a second to settle, so that a Presenter taking the focus late would
  // still be caught.
  pump_until([] { return false; }, std::chrono::seconds(1));
  const auto active = run("xdotool getactivewindow");
  const auto studio_id = run("xdotool search --name '^Brelvano$'");
  // Compared as numbers, so the line ends in xdotool's output do not matter.
  EXPECT_EQ(std::stoul(active), std::stoul(studio_id)) << "Studio keeps the focus";
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    close_canvas(std::move(*canvas));
    closed = true;
  });
  pump_until([&] { return closed.load(); });
  closer.join();
  gtk_widget_destroy(studio);
}

TEST_F(PresenterOpening, MinimisingWarnsOncePerChangeAndASmallerWindowNamesItsSize) {
  auto canvas = on_worker([&] { return open_canvas(app, 1280, 720, false); });
  ASSERT_TRUE(canvas.has_value()) << canvas.error().message();
  std::vector<std::string> toasts;
  // The listener writes to a local list, and each check below counts its entries to tell a new
  // warning from a repeated one.
  app->listen("toast", [&](const std::string& payload) { toasts.push_back(payload); });
  GtkWindow* window = app->window(kPresenterLabel);
  ASSERT_NE(window, nullptr);
  pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  // Stands in for the regular check: each round calls it once and then pumps for 100 ms, so a
  // toast sent through the main loop has time to arrive.
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      check_sharing_visibility(app, 1280, 720);
      pump_until([] { return false; }, std::chrono::milliseconds(100));
    }
  };
  ticks(2);
  EXPECT_TRUE(toasts.empty()) << "a full-size Presenter on screen is fine";
  std::string xid;
  // The search result is stored by the condition itself and keeps its line end, which is why later
  // commands cut it at the first '\n'.
  pump_until([&] { return !(xid = run("xdotool search --name 'Brelvano Presenter'")).empty(); });
  ASSERT_FALSE(xid.empty());
  // Asked again while it has not taken: a busy window manager may not have managed the
  // window yet when the first request comes.
  auto asked = std::chrono::steady_clock::time_point{};
  pump_until([&] {
    if (platform_minimized(window)) return true;
    if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(2)) {
      asked = std::chrono::steady_clock::now();
      (void)std::system(("xdotool windowminimize " + xid.substr(0, xid.find('\n'))).c_str());
    }
    return false;
  });
  ASSERT_TRUE(platform_minimized(window));
  ticks(3);
  // Three checks saw the window minimized and one toast came: the warning follows the change, not
  // the state.
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].find("The Brelvano Presenter window is minimized, so your meeting app can't capture it. "
                           "Restore it to keep sharing."),
            std::string::npos);
  EXPECT_NE(toasts[0].find("\"warn\""), std::string::npos);
  gtk_window_deiconify(window);
  // The restore has to show before the checks go on, or they would still be looking at a minimized
  // window.
  pump_until([&] { return !platform_minimized(window); });
  ticks(2);
  EXPECT_EQ(toasts.size(), 1u) << "restored: silent";
  ASSERT_EQ(std::system(("xdotool windowsize " + xid.substr(0, xid.find('\n')) + " 1000 562").c_str()), 0);
  // The resize is a request to the X server, so the test waits until the window reports the new
  // size before checking again.
  pump_until([&] { return presenter_size(window) == std::pair{1000u, 562u}; });
  ticks(2);
  // Two checks at the smaller size add one toast, from 1 to 2, so this warning is not repeated
  // either.
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_NE(toasts[1].find("(1000\u00d7562 < 1280\u00d7720)"), std::string::npos) << toasts[1];

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    close_canvas(std::move(*canvas));
    closed = true;
  });
  pump_until([&] { return closed.load() && app->window(kPresenterLabel) == nullptr; });
  closer.join();
  // Counted after the window has gone, so a toast sent during the closing is not held against the
  // check that follows.
  const auto before = toasts.size();
  check_sharing_visibility(app, 1280, 720);
  EXPECT_EQ(toasts.size(), before) << "no Presenter: nothing";
}

}  // namespace
}  // namespace brelvano::app
