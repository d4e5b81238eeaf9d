/*
 * Follows a settings change through apply_settings: it is checked, cleaned, written to the folder,
 * made live, and passed on to the session, the hotkeys and the event listeners. Each Fixture has
 * its own temporary folder, state and event hub, and counts the effects so that tests can tell
 * what ran and what did not. The login item is either the scripted fake or the real autostart
 * entry in a temporary folder. The last two tests leave apply_settings aside and check the login
 * item code directly.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "../commands/login_item.hpp"
#include "../commands/settings_apply.hpp"
#include "../commands/system_usage.hpp"
#include "../commands/visibility.hpp"
#include "../runtime/capture_exclusion.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/settings_store.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/json.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// A login item the test scripts: its state, whether changes are refused, and the calls.
class FakeLoginItem final : public LoginItem {
 public:
  // Counted before the failure check, so a query that gets no answer counts too.
  std::expected<bool, SystemError> query() override {
    const std::scoped_lock lock(mutex);
    ++queries;
    if (query_fails) return std::unexpected(SystemError(SystemErrorKind::login_item_unread, "no answer"));
    return enabled;
  }
  std::expected<void, SystemError> enable() override { return change(true); }
  std::expected<void, SystemError> disable() override { return change(false); }

  std::mutex mutex;
  bool enabled = false;
  bool refuse = false;
  bool query_fails = false;
  int queries = 0;
  // What was asked for, in order, including requests that were refused.
  std::vector<bool> changes;

 private:
  // A refused change is recorded but leaves enabled as it was, the way a system keeps its old
  // setting.
  std::expected<void, SystemError> change(bool on) {
    const std::scoped_lock lock(mutex);
    changes.push_back(on);
    if (refuse) return std::unexpected(SystemError(SystemErrorKind::login_item_refused, "Operation not permitted"));
    enabled = on;
    return {};
  }
};

// One program's worth of apply: a settings folder, the shared state, events counted by name.
struct Fixture {
  // Must stay the first member: state is built from its path, and members are initialised in the
  // order they are declared.
  testing::TempFolder folder;
  std::shared_ptr<AppState> state = make_state(folder.path());
  EventHub hub;
  SessionPublishSteps steps;
  CaptureExclusion exclusion{false};
  std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
  // Atomic because some tests apply from several threads through the same fixture.
  std::atomic<int> hotkey_rebuilds{0};
  std::atomic<int> capture_events{0};
  std::atomic<int> session_events{0};
  std::vector<std::string> capture_payloads;

  Fixture() {
    hub.listen("capture_state_changed", [this](const std::string& payload) {
      capture_payloads.push_back(payload);
      ++capture_events;
    });
    hub.listen("session_state_changed", [this](const std::string&) { ++session_events; });
    // The mode is set before the callback is installed, so the starting mode sends no event
    // through it and the capture count begins at zero.
    exclusion.init(core::CaptureMode::Automatic);
    exclusion.set_apply([this](const CaptureState& s) { (void)hub.emit("capture_state_changed", capture_state_json(s)); });
  }

  // Static and given a path, so a test can also build a state over a folder that cannot be
  // written.
  static std::shared_ptr<AppState> make_state(const std::filesystem::path& path) {
    return std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                      capture::list_test_pattern_windows(), path,
                                      std::make_shared<SettingsCell>(core::default_settings()),
                                      core::new_session(1280, 720), std::chrono::steady_clock::now());
  }

  // The result points into this fixture and must not outlive it. Each call makes a new one, so a
  // test can replace a hook in its copy without touching the others.
  SettingsApplyEnv env() {
    SettingsApplyEnv e;
    e.events = &hub;
    e.session_steps = &steps;
    e.login_item = login;
    e.exclusion = &exclusion;
    e.rebuild_hotkeys = [this]() -> std::expected<void, CommandError> {
      ++hotkey_rebuilds;
      return {};
    };
    return e;
  }

  // Returns a copy made under the shared lock, so the caller compares a record that no other
  // thread can change.
  core::Settings live() {
    const std::shared_lock lock(state->settings->lock);
    return state->settings->value;
  }
  // The change is either a whole record or a function that edits the live one.
  std::expected<core::Settings, CommandError> apply(SettingsChange change) {
    return apply_settings(env(), *state, std::move(change));
  }
};

// Starts from the defaults on each call, so a request differs from them only in what the lambda
// sets.
core::Settings with(auto change) {
  auto settings = core::default_settings();
  change(settings);
  return settings;
}

// One fixture serves all the rows, so a file written or an event sent by any refused record would
// show in the checks after the loop.
TEST(ApplySettings, RefusesTheFirstInvalidMemberAndChangesNothing) {
  struct Case {
    core::Settings request;
    const char* message;
  };
  auto bad_theme = core::default_canvas_theme();
  bad_theme.backgroundImage = core::BackgroundImage{"not-a-digest.png"};
  // The first row breaks two rules, and only frameRate is reported, although padding 12 is refused
  // by itself in the second row. NaN has its own row because it compares false with both bounds.
  const Case cases[] = {
      {with([](auto& s) { s.frameRate = 45; s.padding = 12; }), "frameRate must be 30 or 60, got 45"},
      {with([](auto& s) { s.padding = 12; }), "padding must be one of 0, 8, 16, 32, got 12"},
      {with([](auto& s) { s.fadeDelaySecs = 0.5f; }), "fadeDelaySecs must be within 1..=10, got 0.5"},
      {with([](auto& s) { s.fadeDelaySecs = std::nanf(""); }), "fadeDelaySecs must be within 1..=10, got NaN"},
      {with([](auto& s) { s.fadeDelaySecs = 10.5f; }), "fadeDelaySecs must be within 1..=10, got 10.5"},
      {with([](auto& s) { s.hotkeys.focusSource.pop_back(); }), "hotkeys.focusSource must have 6 entries, got 5"},
      {with([&](auto& s) { s.customTheme = bad_theme; }),
       "canvasTheme: theme image names are <sha256>.png, got \"not-a-digest.png\""},
  };
  Fixture f;
  for (const auto& c : cases) {
    const auto applied = f.apply(c.request);
    ASSERT_FALSE(applied.has_value()) << c.message;
    EXPECT_EQ(applied.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(applied.error().message, c.message);
  }
  EXPECT_FALSE(f.folder.exists("settings.json"));
  EXPECT_EQ(f.session_events, 0);
  // The limits themselves are allowed: 1 and 10 pass where 0.5 and 10.5 were refused.
  for (const float ok : {1.0f, 10.0f}) EXPECT_TRUE(f.apply(with([&](auto& s) { s.fadeDelaySecs = ok; })).has_value());
}

// The request is not stored as sent. The cleaned record is the one returned, made live and
// written, and the three must be equal.
TEST(ApplySettings, TheWorkingRecordIsWhatIsWrittenMadeLiveAndReturned) {
  Fixture f;
  f.login->refuse = true;
  std::vector<SystemFeature> features;
  // The observer is global and holds a reference to the local vector, so it is taken out again
  // right after the apply.
  observe_system_features_for_testing([&](SystemFeature feature) { features.push_back(feature); });
  auto request = with([](auto& s) {
    s.hiddenApps = {"/Applications/Foo.app", "foo.app", " "};
    s.usageStats = true;
    s.launchAtLogin = true;
    s.autoFitWindows = true;
    s.canvasTheme = core::theme_presets().at(1);
    s.outputResolution = core::OutputResolution::P1080;
  });
  const auto applied = f.apply(request);
  observe_system_features_for_testing({});
  ASSERT_TRUE(applied.has_value());
  // The path is cut to its last part, foo.app is dropped as the same name in another case, and the
  // blank entry goes. The first spelling is the one kept.
  EXPECT_EQ(applied->hiddenApps, std::vector<std::string>{"Foo.app"});
  EXPECT_FALSE(applied->usageStats.has_value());  // only set_usage_stats changes the choice
  EXPECT_FALSE(applied->launchAtLogin);            // the system refused
  EXPECT_EQ(f.live(), *applied);
  EXPECT_EQ(f.folder.read("settings.json"), core::serialize_settings(*applied, core::JsonLayout::Indented));
  EXPECT_EQ(features, (std::vector<SystemFeature>{SystemFeature::ThemeChanged, SystemFeature::AutoFit}));
  {
    const std::scoped_lock lock(f.state->session->lock);
    // The session started at 1280 by 720. The P1080 choice in the request resized its canvas.
    EXPECT_EQ(f.state->session->value.canvasWidth, 1920u);
    EXPECT_EQ(f.state->session->value.canvasHeight, 1080u);
  }
  EXPECT_EQ(f.hotkey_rebuilds, 1);
  EXPECT_EQ(f.session_events, 1);
}

TEST(ApplySettings, ACaptureModeChangeSendsOneEventAndARepeatNone) {
  Fixture f;
  const auto never = with([](auto& s) { s.captureMode = core::CaptureMode::Never; });
  ASSERT_TRUE(f.apply(never).has_value());
  EXPECT_EQ(f.capture_events, 1);
  EXPECT_EQ(f.capture_payloads.at(0),
            R"({"captureMode":"never","capturable":true,"reason":null,"allowanceSecsLeft":null})");
  // The same record again: no capture event, but the rest of the apply runs.
  std::filesystem::remove(f.folder.path() / "settings.json");
  ASSERT_TRUE(f.apply(never).has_value());
  EXPECT_EQ(f.capture_events, 1);
  // The file was deleted before the second apply, so finding it again shows that an unchanged
  // record is still written.
  EXPECT_TRUE(f.folder.exists("settings.json"));
  EXPECT_EQ(f.hotkey_rebuilds, 2);
  EXPECT_EQ(f.session_events, 2);
}

// A failing hotkey rebuild does not fail the apply. Its message goes to the log once, and the
// settings stay applied.
TEST(ApplySettings, HotkeyProblemsAreOnlyAWarning) {
  testing::LogCapture log;
  Fixture f;
  auto env = f.env();
  env.rebuild_hotkeys = []() -> std::expected<void, CommandError> {
    return std::unexpected(CommandError::invalid_argument("Some hotkeys are unavailable: Ctrl+Alt+Z is used twice"));
  };
  EXPECT_TRUE(apply_settings(env, *f.state, core::default_settings()).has_value());
  EXPECT_EQ(log.matching("hotkeys: Some hotkeys are unavailable: Ctrl+Alt+Z is used twice").size(), 1u);
}

// The sweep must work from the record that was stored, not from the request, and must not run when
// the write failed. Otherwise it could remove images that the record still on disk uses.
TEST(ApplySettings, TheThemeSweepGetsTheAppliedRecordAndTheFolderOnlyAfterTheWrite) {
  Fixture f;
  auto env = f.env();
  std::vector<std::pair<core::Settings, std::filesystem::path>> sweeps;
  env.cleanup_theme_images = [&](const core::Settings& settings, const std::filesystem::path& folder) {
    sweeps.emplace_back(settings, folder);
  };
  const auto applied = apply_settings(env, *f.state, with([](auto& s) { s.shareGuideShown = 3; }));
  ASSERT_TRUE(applied.has_value());
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].first, *applied);
  EXPECT_EQ(sweeps[0].second, f.state->storage.folder);

  testing::TempFolder root;
  root.write("settings", "not a folder");
  // Points the fixture at a path that is a plain file, so the next write fails. The same env and
  // its sweep hook stay in use.
  f.state = Fixture::make_state(root.path() / "settings");
  EXPECT_FALSE(apply_settings(env, *f.state, core::default_settings()).has_value());
  EXPECT_EQ(sweeps.size(), 1u) << "nothing is swept for a record that was not stored";
}

// A failed write must leave no trace: the old record stays live, no event goes out, the hotkeys
// are not rebuilt, and the login item is back as it was.
TEST(ApplySettings, AnUnwritableFolderKeepsTheOldRecordAndPutsTheLoginItemBack) {
  // A file where the folder should be: refused even for root.
  testing::TempFolder root;
  root.write("settings", "not a folder");
  Fixture f;
  f.state = Fixture::make_state(root.path() / "settings");
  // The real plugin is used here, so the check below looks at an actual entry file and not at the
  // fake's flag.
  auto autostart = std::make_unique<AutostartPlugin>(root.path() / "autostart", "/opt/brelvano/brelvano");
  auto env = f.env();
  env.login_item = std::make_shared<AutostartLoginItem>(*autostart);

  // Both settings have effects outside the file, a login entry and a capture event, which makes a
  // half-done apply visible.
  const auto applied = apply_settings(env, *f.state, with([](auto& s) {
                                        s.launchAtLogin = true;
                                        s.captureMode = core::CaptureMode::Never;
                                      }));
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().code, ErrorCode::Internal);
  EXPECT_EQ(f.live(), core::default_settings());
  EXPECT_FALSE(std::filesystem::exists(autostart->entry_path()));  // the program does not start at login
  EXPECT_EQ(f.capture_events, 0);
  EXPECT_EQ(f.session_events, 0);
  EXPECT_EQ(f.hotkey_rebuilds, 0);
}

// Eight threads each send a whole record. The applies may land in any order, but one at a time, so
// the last one noted by the hook must be the one found live and on disk.
TEST(ApplySettings, ConcurrentWholeRecordsLandOneAtATimeAndTheLastWins) {
  Fixture f;
  std::mutex order_mutex;
  std::vector<std::uint32_t> order;  // shareGuideShown of each applied record, in apply order
  auto env = f.env();
  env.rebuild_hotkeys = [&]() -> std::expected<void, CommandError> {
    const std::scoped_lock lock(order_mutex);
    // This takes the settings lock itself, so the hook has to be called while the apply is not
    // holding it.
    order.push_back(f.live().shareGuideShown);
    return {};
  };
  std::vector<std::thread> threads;
  for (std::uint32_t i = 1; i <= 8; ++i) {
    threads.emplace_back([&, i] {
      auto request = with([&](auto& s) {
        s.shareGuideShown = i;
        // Each request carries its number twice, in shareGuideShown and in the app name, so a mix
        // of two records would not match. For i = 3 the list is three blanks and app3, and
        // cleaning leaves only app3.
        s.hiddenApps = std::vector<std::string>(i, "");
        s.hiddenApps.push_back("app" + std::to_string(i));
      });
      EXPECT_TRUE(apply_settings(env, *f.state, request).has_value());
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(order.size(), 8u);
  const auto live = f.live();
  EXPECT_EQ(live.shareGuideShown, order.back());
  EXPECT_EQ(live.hiddenApps, std::vector<std::string>{"app" + std::to_string(live.shareGuideShown)});
  EXPECT_EQ(f.folder.read("settings.json"), core::serialize_settings(live, core::JsonLayout::Indented));
}

// Each thread sends a function instead of a finished record. It is given the live settings when
// its turn comes, so it adds to the names already there and does not overwrite them.
TEST(ApplySettings, OverlappingEditsKeepEachOther) {
  Fixture f;
  std::vector<std::thread> threads;
  {
    const std::unique_lock lock(f.state->settings->lock);
    f.state->settings->value.hideNonWorkApps = false;
  }
  for (const char* app : {"com.example.one", "com.example.two", "com.example.three"}) {
    threads.emplace_back([&, app] {
      SettingsEdit edit = [app](core::Settings live) { return with_app_visibility(std::move(live), app, true); };
      EXPECT_TRUE(apply_settings(f.env(), *f.state, std::move(edit)).has_value());
    });
  }
  for (auto& t : threads) t.join();
  auto hidden = f.live().hiddenApps;
  // The threads finish in no fixed order, so the names are sorted before comparing.
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, (std::vector<std::string>{"com.example.one", "com.example.three", "com.example.two"}));
}

// The state is read first to see whether a change is needed, and again afterwards. The second
// answer is the result, so a refused enable returns false even though true was wanted.
TEST(SyncLoginItem, ChangesOnlyWhatDiffersAndReportsTheSecondAnswer) {
  testing::LogCapture log;
  struct Case {
    bool enabled;
    bool wanted;
    bool refuse;
    bool result;
    std::vector<bool> changes;
  };
  const Case cases[] = {
      {false, true, false, true, {true}},   // on with no item: enable once
      {true, true, false, true, {}},        // already there: nothing called
      {false, false, false, false, {}},     // off with no item: nothing called
      {true, false, false, false, {false}}, // off: disable once
      {false, true, true, false, {true}},   // refused: the state the system kept
  };
  for (const auto& c : cases) {
    FakeLoginItem item;
    item.enabled = c.enabled;
    item.refuse = c.refuse;
    EXPECT_EQ(sync_login_item(item, c.wanted), c.result);
    EXPECT_EQ(item.changes, c.changes);
    // Two queries even when nothing was changed.
    EXPECT_EQ(item.queries, 2);
  }
  // Only the refused row logs, and with the system's own text.
  EXPECT_EQ(log.matching("launch at login (true): Operation not permitted").size(), 1u);
  FakeLoginItem silent;
  silent.query_fails = true;
  // When the state cannot be read, the result is false, whatever was wanted.
  EXPECT_FALSE(sync_login_item(silent, true));
}

// The path holds a space, a dollar sign, backticks and a percent sign, which all have a meaning in
// the Exec line of a desktop entry. It has to come back as one unchanged argument.
TEST(AutostartLoginItem, FollowsTheEntryFile) {
  testing::TempFolder folder;
  AutostartPlugin plugin(folder.path() / "autostart", "/opt/my apps/$HOME/`x`/100%/brelvano");
  AutostartLoginItem item(plugin);
  EXPECT_EQ(item.query(), false);
  ASSERT_TRUE(item.enable().has_value());
  EXPECT_EQ(item.query(), true);
  // The desktop's own reader gets the path back whole, not split or expanded.
  const auto text = plugin.entry_text();
  // Two layers of escaping are visible here. Quoting puts one backslash before the dollar sign and
  // each backtick, and the key file format doubles that backslash. The percent sign is doubled
  // because a single one starts a field code.
  EXPECT_NE(text.find("Exec=\"/opt/my apps/\\\\$HOME/\\\\`x\\\\`/100%%/brelvano\"\n"), std::string::npos) << text;
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  // GLib undoes the layers in turn: reading the key halves the backslashes, and parsing the line
  // as shell words removes the quotes and the rest.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
  std::string argument = argv[0];
  // The array ends with a null pointer, so a null second element means that the space did not
  // split the path.
  EXPECT_EQ(argv[1], nullptr);
  // Neither GLib call treats %% specially, so the pairs are folded by hand. Searching on from at +
  // 1 skips the percent sign that was kept.
  for (auto at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1)) argument.erase(at, 1);
  EXPECT_EQ(argument, "/opt/my apps/$HOME/`x`/100%/brelvano");
  // The array, the string and the key file are each owned by the caller and have their own release
  // function. The argument was copied into a std::string before this.
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
  ASSERT_TRUE(item.disable().has_value());
  EXPECT_EQ(item.query(), false);
  EXPECT_TRUE(item.disable().has_value());  // nothing to remove is fine

  // An entry counts as enabled unless its own group says otherwise. Spaces around the equals sign
  // are accepted, and Hidden=true in another group, such as a desktop action, has no effect.
  EXPECT_TRUE(autostart_entry_enabled("[Desktop Entry]\nType=Application\n"));
  EXPECT_FALSE(autostart_entry_enabled("[Desktop Entry]\nHidden=true\n"));
  EXPECT_FALSE(autostart_entry_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n"));
  EXPECT_TRUE(autostart_entry_enabled("[Desktop Action x]\nHidden=true\n[Desktop Entry]\n"));

  // A file in place of the folder: enabling fails with the system's text.
  testing::TempFolder blocked;
  blocked.write("autostart", "");
  AutostartPlugin refused(blocked.path() / "autostart");
  AutostartLoginItem refused_item(refused);
  EXPECT_FALSE(refused_item.enable().has_value());
  EXPECT_EQ(refused_item.query(), false);
}

}  // namespace
}  // namespace brelvano::app
