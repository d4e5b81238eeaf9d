// Bringing a source's window to the front against the real X server and openbox, with
// no poll worker to drop a closed window's source: the window comes forward, and once
// its client has closed it, the window is gone.
#include <gtest/gtest.h>

#include <filesystem>

#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "runtime/window_front/window_front.hpp"
#include "support/x11_client.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using capture_x11::testing::TestClient;
using capture_x11::testing::wait_until;

// Runs the same call twice on one source, with its window open and then closed. The session is
// built by hand and stays Live with the source still in it, so the second result depends on the
// window alone.
TEST(WindowFrontOnX11, AClientsWindowComesForwardAndIsGoneOnceClosed) {
  capture_x11::testing::WindowManagerGuard wm;
  ASSERT_TRUE(wm.ready()) << "openbox is not managing windows";
  auto created = capture_x11::X11CaptureBackend::create();
  ASSERT_TRUE(created) << created.error().message();
  auto backend = *created;
  auto server = backend->window_server();
  auto shown = TestClient::spawn({"--title", "shown"});
  auto other = TestClient::spawn({"--title", "other"});
  ASSERT_TRUE(shown && other);
  ASSERT_TRUE(wait_until([&] { return backend->lookup_window(shown->window()).has_value(); }, 10s));
  ASSERT_TRUE(wait_until([&] { return backend->lookup_window(other->window()).has_value(); }, 10s));
  // The other window is made active first, so the shown one is not already in front and the raise
  // has something to change.
  capture_x11::testing::activate_window(other->window());
  ASSERT_TRUE(wait_until([&] { return server->active_window() == other->window(); }, 10s));

  auto session = core::new_session(1280, 720);
  session.status = core::SessionStatus::Live;
  // The app name given here, "Client", is the one the error text uses at the end.
  const auto id = *core::add_session_source(session, shown->window(), "Client", "shown", {}, std::nullopt);
  auto state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(),
                                          std::filesystem::temp_directory_path(),
                                          std::make_shared<SettingsCell>(core::default_settings()), std::move(session),
                                          std::chrono::steady_clock::now(), server);
  EventHub hub;
  const SessionEnv env = session_env(state, nullptr, hub, SessionPublishSteps{});

  const auto raised = bring_window_to_front_blocking(env, id, false);
  ASSERT_TRUE(raised) << raised.error().message;
  EXPECT_EQ(*raised, (BringToFrontResult{id, true, false}));
  // The server is asked as well, so the result is not taken on the call's word alone.
  EXPECT_EQ(server->active_window(), shown->window());

  EXPECT_EQ(shown->command("close"), "closed");
  // The client's answer can come before the server has dropped the window, so the second call
  // waits until the window can no longer be found.
  ASSERT_TRUE(wait_until([&] { return !server->find_window(shown->window()); }, 10s));
  const auto gone = bring_window_to_front_blocking(env, id, false);
  ASSERT_FALSE(gone);
  // The source id is still valid, so NotFound here speaks of the window and names its app.
  EXPECT_EQ(gone.error(), (CommandError{ErrorCode::NotFound, "Client's window is gone."}));
}

}  // namespace
}  // namespace brelvano::app
