/*
 * Runs the whole application setup with its outer parts replaced through the global setup slots.
 * The fixture points the configuration folder at a temporary one and fills the slots with small
 * bodies that record their names, so a test can see which workers started and which listeners ran.
 * Each test prepares the environment, files or slots first, then calls setup_app and looks at the
 * managed state, the log and the recorder. Several of them make one part fail and check that setup
 * still succeeds.
 */
#include "brelvano/app/setup.hpp"

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/call/call_runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// A backend that does no capturing. Its name, "x11", is what matters: it tells the normal choice
// apart from the test pattern.
class NamedBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "x11"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return capture::StreamHandle{};
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t,
                                                       bool) override {
    return std::unexpected(capture::CaptureError{});
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>,
                                                                     std::uint32_t, std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return std::nullopt; }
};

// Collects events from the worker threads and the test thread, so the list is only touched under
// the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string what) {
    const std::scoped_lock lock(mutex);
    events.push_back(std::move(what));
  }
  bool has(const std::string& what) {
    const std::scoped_lock lock(mutex);
    return std::ranges::find(events, what) != events.end();
  }
  // Polls up to 200 times with 5 ms between, about one second in all. The lock is taken anew for
  // each look, so workers can add events in the meantime.
  bool wait_for(const std::string& what) {
    for (int i = 0; i < 200; ++i) {
      if (has(what)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

class SetupStep : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    // The slots are shared by the whole process. They are copied here, before any change, and
    // TearDown puts the copy back.
    saved_ = setup_slots();
    auto& slots = setup_slots();
    // Starts from empty slots, so nothing set by earlier code takes part unless it is filled in
    // below.
    slots = SetupSlots{};
    slots.make_window_backend = [] { return std::make_shared<NamedBackend>(); };
    // The bodies hold the recorder themselves: their threads may outlive the test.
    auto rec = recorder_;
    // Makes a worker body that records its own name and returns at once.
    const auto body = [rec](std::string name) {
      return [rec, name](const AppHandle&) { rec->add(name); };
    };
    slots.capture_timer_thread = body("capture-timer");
    slots.thumbnail_thread_main = body("brelvano-thumbnails");
    slots.updater_thread_entry = body("brelvano-updater");
    slots.highlight_follow_thread = body("highlight-follow");
    slots.remote_thread = body("remote");
    slots.window_tools_thread = [rec](const AppHandle&, core::Receiver<WindowToolsMessage>) {
      rec->add("window-tools");
    };
    slots.call_detection_thread = [rec](const AppHandle&, core::Receiver<Wake> wake) {
      rec->add("call-detect");
      // Recorded only once a wake has arrived, which shows that the listener is connected to this
      // thread's channel.
      if (wake.recv()) rec->add("call wake");
    };
    slots.auto_fit_thread = [rec](const AppHandle&, core::Receiver<Wake> wake) {
      rec->add("window-autofit");
      if (wake.recv()) rec->add("auto-fit wake");
    };
    slots.refresh_tray_menu = [rec](const AppHandle&) { rec->add("tray refresh"); };
    slots.wake_remote_thread = [rec](const AppHandle&) { rec->add("remote wake"); };
    // The tray always fails here, so each test using these slots also shows that setup goes on
    // without one.
    slots.install_tray_menu = [](const AppHandle&) -> std::expected<void, StartupError> {
      return std::unexpected(StartupError(StartupErrorKind::tray, "no status notifier host"));
    };
  }
  void TearDown() override {
    setup_slots() = saved_;
    unsetenv("BRELVANO_CAPTURE");
  }

  testing::TempFolder config_;
  SetupSlots saved_;
  // Shared with the worker bodies, which may still add an event after the fixture is gone.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(SetupStep, BuildsTheStateStartsTheWorkersAndRegistersTheListenersInOrder) {
  std::filesystem::create_directory(config_.path() / "com.tivrelund.brelvano");
  // The 1080p setting shows up below as a 1920 by 1080 canvas, proof that the file was loaded
  // before the session was built.
  config_.write("com.tivrelund.brelvano/settings.json", R"({"outputResolution": "1080p"})");
  setenv("BRELVANO_CAPTURE", "test", 1);
  testing::LogCapture log;
  auto app = std::make_shared<Shell>(build_app_configuration());
  ASSERT_TRUE(setup_app(app));

  const auto state = app->try_state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->capture->name(), "test-pattern");
  EXPECT_EQ(state->test_windows->size(), 3u);
  {
    const std::scoped_lock lock(state->session->lock);
    EXPECT_EQ(state->session->value.status, core::SessionStatus::Idle);
    EXPECT_EQ(state->session->value.canvasWidth, 1920u);
    EXPECT_EQ(state->session->value.canvasHeight, 1080u);
  }
  {
    const std::scoped_lock lock(state->runtime.lock);
    EXPECT_TRUE(state->runtime.value.captures.empty());
    EXPECT_TRUE(state->runtime.value.last_windows.empty());
    EXPECT_EQ(state->runtime.value.generation, 0u);
  }
  EXPECT_TRUE(state->frames->value.empty());
  EXPECT_TRUE(state->related_frames->value.empty());
  EXPECT_NE(app->try_state<CallRuntime>(), nullptr);
  // The thread that ran setup counts as the main thread from then on.
  EXPECT_TRUE(base::is_main_thread());

  EXPECT_EQ(log.matching("capture backend:"),
            std::vector<std::string>{"capture backend: test-pattern (permission: NotRequired)"});
  EXPECT_EQ(log.matching("usage stats:"),
            std::vector<std::string>{"usage stats: no project key in this build; inert (no requests)"});
  EXPECT_EQ(log.matching("tray icon unavailable: no status notifier host").size(), 1u);
  // Workers start on their own time, so each name is waited for and no order among them is
  // assumed.
  for (const char* thread : {"capture-timer", "brelvano-thumbnails", "brelvano-updater", "window-tools",
                             "highlight-follow", "call-detect", "window-autofit", "remote"}) {
    EXPECT_TRUE(recorder_->wait_for(thread)) << thread;
  }
  EXPECT_FALSE(recorder_->has("brelvano-usage-stats")) << "inert without a key";

  // One event must reach four places: two worker channels, the tray menu and the remote.
  app->events().run_listeners("session_state_changed", "{}");
  EXPECT_TRUE(recorder_->wait_for("call wake"));
  EXPECT_TRUE(recorder_->wait_for("auto-fit wake"));
  {
    // The tray and remote entries need no waiting, because listeners have run by the time
    // run_listeners returns. The lock keeps a worker from growing the vector while the iterators
    // are in use; has() must not be called inside it, as it takes the same mutex.
    const std::scoped_lock lock(recorder_->mutex);
    const auto tray = std::ranges::find(recorder_->events, "tray refresh");
    const auto remote = std::ranges::find(recorder_->events, "remote wake");
    ASSERT_NE(tray, recorder_->events.end());
    ASSERT_NE(remote, recorder_->events.end());
    EXPECT_LT(tray, remote) << "the menu listener comes before the remote's";
  }
  // Setup has already stored a CallRuntime, and a second value of a managed type is turned down.
  EXPECT_FALSE(app->manage(std::make_shared<CallRuntime>())) << "the first CallRuntime stays";
}

// Without worker bodies: no thread of these runs outlives the test.
void keep_only_the_backend() {
  // Copied out first, because resetting the slots on the next line would drop it.
  auto backend = setup_slots().make_window_backend;
  setup_slots() = SetupSlots{};
  setup_slots().make_window_backend = backend;
}

TEST_F(SetupStep, OnlyTheExactWordTestPicksTheTestPattern) {
  keep_only_the_backend();
  // Other case, a leading space, another word, an empty value and a byte that is not UTF-8 all
  // lead to the normal backend.
  for (const char* value : {"TEST", " test", "1", "", "te\xffst"}) {
    setenv("BRELVANO_CAPTURE", value, 1);
    auto app = std::make_shared<Shell>(build_app_configuration());
    ASSERT_TRUE(setup_app(app));
    EXPECT_EQ(app->state<AppState>()->capture->name(), "x11") << '"' << value << '"';
  }
}

TEST_F(SetupStep, AWorkerThatCannotStartIsOneLineAndTheOthersStillStart) {
  testing::LogCapture log;
  // Makes the start of this one named thread fail with the given text. The setting is global, so
  // it is cleared right after setup.
  base::fail_thread_spawn_for_testing("brelvano-thumbnails", "Resource temporarily unavailable");
  auto app = std::make_shared<Shell>(build_app_configuration());
  ASSERT_TRUE(setup_app(app));
  base::fail_thread_spawn_for_testing("", "");
  EXPECT_EQ(log.matching("thumbnail worker failed to start"),
            std::vector<std::string>{"thumbnail worker failed to start: Resource temporarily unavailable"});
  for (const char* thread : {"capture-timer", "brelvano-updater", "highlight-follow", "remote"}) {
    EXPECT_TRUE(recorder_->wait_for(thread)) << thread;
  }
  // Checked after the waits, when the other workers are known to have run.
  EXPECT_FALSE(recorder_->has("brelvano-thumbnails"));
}

TEST_F(SetupStep, ABlockedSettingsFolderIsOnlyAWarning) {
  keep_only_the_backend();
  // A plain file sits where the folder should be, so the folder cannot be created and no settings
  // can be loaded from it.
  config_.write("com.tivrelund.brelvano", "a file in the way");
  testing::LogCapture log;
  auto app = std::make_shared<Shell>(build_app_configuration());
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(log.matching("cannot create config dir").size(), 1u);
  const auto state = app->state<AppState>();
  const std::shared_lock lock(state->settings->lock);
  EXPECT_EQ(state->settings->value, core::default_settings());
}

TEST_F(SetupStep, TheThemeSweepGetsTheLoadedSettingsAndAFailedHotkeyRebuildIsDropped) {
  keep_only_the_backend();
  std::filesystem::create_directory(config_.path() / "com.tivrelund.brelvano");
  config_.write("com.tivrelund.brelvano/settings.json", R"({"outputResolution": "1080p"})");
  std::optional<core::Settings> swept;
  std::filesystem::path swept_folder;
  int rebuilds = 0;
  // Both slots refer to locals of this test. That works because setup calls them before it
  // returns, and TearDown removes them afterwards.
  setup_slots().cleanup_theme_images = [&](const core::Settings& settings, const std::filesystem::path& folder) {
    swept = settings;
    swept_folder = folder;
  };
  setup_slots().rebuild_hotkeys = [&](const AppHandle&) -> std::expected<void, CommandError> {
    ++rebuilds;
    // The error goes no further: setup_app still succeeds below, and the rebuild is not tried a
    // second time.
    return std::unexpected(CommandError::invalid_argument("Some hotkeys are unavailable: Ctrl+1 is used twice"));
  };
  auto app = std::make_shared<Shell>(build_app_configuration());
  ASSERT_TRUE(setup_app(app));
  const auto state = app->state<AppState>();
  ASSERT_TRUE(swept.has_value());
  EXPECT_EQ(swept->outputResolution, state->settings->value.outputResolution);
  EXPECT_EQ(swept_folder, state->storage.folder);
  EXPECT_EQ(rebuilds, 1);
}

}  // namespace
}  // namespace brelvano::app
