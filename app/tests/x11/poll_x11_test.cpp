// The poll tick against the real X server and window manager: other clients'
// windows become active, close, and open menus over a shared window.

#include <gtest/gtest.h>

#include <algorithm>
#include <shared_mutex>

#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "runtime/capture.hpp"
#include "runtime/poll/poll_tick.hpp"
#include "runtime/poll/related.hpp"
#include "support/log_capture.hpp"
#include "support/x11_client.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using capture_x11::testing::TestClient;
using capture_x11::testing::wait_until;

// Both callbacks are empty, so what a tick or a capture does shows only in the session, the
// runtime state, the frame slots and the publish counter.
struct NoEvents final : SourceCaptureEvents {
  void source_state_changed(const core::SessionSource&) override {}
  void permission_state_changed(capture::PermissionState) override {}
};

// Nothing here runs the poll on a timer: a tick happens when a test calls tick() or tick_until(),
// on the test's own thread. That makes it possible to compare the publish count before and after a
// known event.
class PollOnX11 : public ::testing::Test {
 protected:
  // A failed ASSERT returns from here at once, possibly before `state` is made. GoogleTest then
  // skips the test body but still runs TearDown, which is why that begins with a null check.
  void SetUp() override {
    wm = std::make_unique<capture_x11::testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = capture_x11::X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
    core::Settings settings;
    settings.outputResolution = core::OutputResolution::P720;
    auto session = core::new_session(1280, 720);
    session.status = core::SessionStatus::Live;
    // Live status and the follow-active layout are set before the session moves into the state, so
    // the first tick already finds them.
    session.layout = core::LayoutKind::FollowActive;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(std::move(settings)), std::move(session),
                                       std::chrono::steady_clock::now(), backend->window_server());
    PollHooks hooks;
    // Counts publications from here on, those of a test's preparation included. Tests therefore
    // note the count just before an event and compare the difference, never the total.
    hooks.publish_session = [this] { ++publishes; };
    hooks.capture_events = std::make_shared<NoEvents>();
    poll = make_poll_state(state, std::move(hooks));
  }
  void TearDown() override {
    if (!state) return;
    finish_poll(poll);
    // The ids are copied under the lock and the captures stopped after it is released, so
    // stop_source_capture is not called with the session lock held and the list is not walked
    // while sources may change.
    std::vector<std::uint32_t> ids;
    {
      std::lock_guard lock(state->session->lock);
      for (const auto& s : state->session->value.sources) ids.push_back(s.id);
    }
    for (const auto id : ids) stop_source_capture(*state, id);
    // The count takes no state argument, so it is not tied to this fixture. Waiting for zero keeps
    // a start still under way here from reaching into the next test.
    EXPECT_TRUE(wait_until([] { return related_starts_in_flight() == 0; }, 15s));
  }

  // A client shared as a source, once the window manager shows it; its capture runs.
  std::uint32_t share(const TestClient& client) {
    EXPECT_TRUE(wait_until([&] { return backend->lookup_window(client.window()).has_value(); }, 10s));
    std::uint32_t id = 0;
    {
      std::lock_guard lock(state->session->lock);
      // The lock covers just the adding; its block ends before start_source_capture is called
      // below.
      id = *core::add_session_source(state->session->value, client.window(), "Client", "", {}, std::nullopt);
    }
    EXPECT_TRUE(start_source_capture(state, poll.hooks.capture_events, id, client.window()));
    return id;
  }
  // Returns a copy, so a test can look at several fields of one moment without holding the lock.
  core::Session session() {
    std::lock_guard lock(state->session->lock);
    return state->session->value;
  }
  void tick() {
    poll_tick(poll);
    ++poll.ticks;
  }
  // Ticks every 100 ms until `done` holds; false after the time-out.
  bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    // The condition is checked straight after each tick, and the pause follows only a miss, so
    // success returns without a last sleep.
    return wait_until(
        [&] {
          tick();
          if (done()) return true;
          std::this_thread::sleep_for(100ms);
          return false;
        },
        timeout);
  }

  std::unique_ptr<capture_x11::testing::WindowManagerGuard> wm;
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  std::shared_ptr<AppState> state;
  PollState poll;
  int publishes = 0;
};

TEST_F(PollOnX11, TheActivatedSharedWindowBecomesTheActiveSourceWithOnePublication) {
  auto red = TestClient::spawn({"--title", "red"});
  auto blue = TestClient::spawn({"--title", "blue"});
  auto unshared = TestClient::spawn({"--title", "unshared"});
  ASSERT_TRUE(red && blue && unshared);
  const auto a = share(*red);
  const auto b = share(*blue);
  capture_x11::testing::activate_window(red->window());
  // Red is brought to the front first, so the start is known and the later move to blue is a real
  // change of active source.
  ASSERT_TRUE(tick_until([&] { return session().activeSource == a; }));
  const int before = publishes;
  capture_x11::testing::activate_window(blue->window());
  ASSERT_TRUE(tick_until([&] { return session().activeSource == b; }));
  EXPECT_EQ(publishes, before + 1);
  // Three ticks with blue still in front: a tick that published on each look instead of on a
  // change would raise the count here.
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(publishes, before + 1) << "the same frontmost window publishes nothing";

  // An unshared window in front changes nothing.
  capture_x11::testing::activate_window(unshared->window());
  // Waits until the window server itself reports the unshared client. Without this the ticks below
  // could still see blue in front and pass without testing anything.
  ASSERT_TRUE(wait_until([&] { return state->window_server->frontmost_pid() ==
                                      static_cast<std::uint32_t>(unshared->pid()); }, 10s));
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(session().activeSource, b);
  EXPECT_EQ(publishes, before + 1);
}

TEST_F(PollOnX11, AKilledSharedWindowLeavesTheSessionWithOnePublication) {
  testing::LogCapture log;
  auto doomed = TestClient::spawn();
  auto kept = TestClient::spawn();
  ASSERT_TRUE(doomed && kept);
  const auto a = share(*doomed);
  const auto b = share(*kept);
  // One tick before the count is noted, so that whatever the first look at the two new sources
  // publishes is not charged to the kill.
  tick();
  const int before = publishes;
  doomed->kill();
  ASSERT_TRUE(tick_until([&] { return !core::has_session_source(session(), a); }));
  EXPECT_TRUE(core::has_session_source(session(), b));
  EXPECT_EQ(publishes, before + 1);
  // "Client" is the name share() gives each source; the id tells the two apart. Exactly one line
  // means the removal is not logged again by later ticks.
  EXPECT_EQ(log.matching("source " + std::to_string(a) + " (Client) closed; removed").size(), 1u);
  std::lock_guard lock(state->runtime.lock);
  EXPECT_FALSE(state->runtime.value.captures.contains(a));
}

TEST_F(PollOnX11, AMenuOverASharedWindowStreamsOverItsCellUntilItCloses) {
  auto client = TestClient::spawn({"--size", "400x300"});
  ASSERT_TRUE(client);
  const auto a = share(*client);
  capture_x11::WindowFrame bounds;
  // The condition also fetches: a width of zero counts as no frame yet, and the first real frame
  // is kept in `bounds` to place the menu.
  ASSERT_TRUE(tick_until([&] {
    const auto s = session();
    const auto it = s.relatedWindows.find(a);
    if (it == s.relatedWindows.end() || it->second.sourceFrame.w == 0.0f) return false;
    bounds = {it->second.sourceFrame.x, it->second.sourceFrame.y, it->second.sourceFrame.w,
              it->second.sourceFrame.h};
    return true;
  }));
  // The menu goes 30 pixels in from the frame's corner. With a frame at (200, 150) the command is
  // "popup 230 180 100 120 ff0000", and the menu covers 30 to 130 across and 30 to 150 down,
  // inside the 400x300 client.
  const auto answer = client->command("popup " + std::to_string(static_cast<int>(bounds.x) + 30) + " " +
                                      std::to_string(static_cast<int>(bounds.y) + 30) + " 100 120 ff0000");
  ASSERT_EQ(answer.rfind("popup ", 0), 0u) << answer;
  // The prefix "popup " is six characters, so the rest of the answer is the menu's window id; the
  // check above makes sure the prefix is there.
  const capture::WindowId menu = std::stoul(answer.substr(6));
  ASSERT_TRUE(tick_until([&] {
    const auto s = session();
    const auto& related = s.relatedWindows.at(a).windows;
    return related.size() == 1 && related[0].window == menu;
  }));
  // Its frames arrive in the related slot the render thread paints from.
  capture::SharedFrameSlot slot;
  {
    // The slot is taken out of the map under the lock, and the wait for a frame below runs without
    // it.
    std::lock_guard lock(state->related_frames->lock);
    slot = state->related_frames->value.at({a, menu});
  }
  ASSERT_TRUE(wait_until([&] { return slot->pending_size().has_value(); }, 15s));
  const auto frame = slot->take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 100u);
  const std::uint8_t* p = frame->pixels.get();
  // The popup was asked for as ff0000, red first, and the pixel reads 0, 0, 255: the bytes lie
  // blue, green, red.
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0, 0, 255})) << "the menu's red";

  EXPECT_EQ(client->command("popdown " + std::to_string(menu)), "ok");
  // The menu has to go from two places: the session's list, waited for here, and the frame map,
  // checked right after.
  ASSERT_TRUE(tick_until([&] { return session().relatedWindows.at(a).windows.empty(); }));
  std::lock_guard lock(state->related_frames->lock);
  EXPECT_FALSE(state->related_frames->value.contains({a, menu}));
}

}  // namespace
}  // namespace brelvano::app
