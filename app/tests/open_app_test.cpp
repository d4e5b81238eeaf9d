// open_app: which applications count as known, the id's checks in their order, what each
// launch failure replies, and a real launch of a desktop entry from a private XDG data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "brelvano/app/combos_store.hpp"
#include "command_test_support.hpp"
#include "commands/combos.hpp"
#include "commands/library.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using testing::TempFolder;

// Records what it is asked to start and answers as the test says.
class FakeLauncher final : public AppLauncher {
 public:
  // The id is recorded before the answer is looked at, so a launch that fails still shows up in
  // `asked`.
  std::expected<void, platform::PlatformError> launch(const std::string& id) override {
    std::lock_guard lock(mutex);
    asked.push_back(id);
    if (answer) return std::unexpected(*answer);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> asked;
  // Empty means every launch succeeds; once set, every launch fails with a copy of it.
  std::optional<platform::PlatformError> answer;
};

// The display name is the same for all, so the cases differ by bundle id and program path alone.
core::AppIdentity identity(std::optional<std::string> bundle, std::optional<std::string> exe = std::nullopt) {
  return core::AppIdentity{std::move(bundle), std::move(exe), "App"};
}

// Runs open_app against a state built on a temporary folder. What counts as known comes from the
// two helpers: listed() fills the open windows and saved_combo_with() writes a combo to disk.
class OpenApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // No capture backend and no test windows are given, so the open windows are exactly those a
    // test adds through listed().
    state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, folder.path(),
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
    host.state = state;
  }
  // Windows are keyed by number, so a test must give each one its own; a repeated number replaces
  // the earlier entry.
  void listed(capture::WindowId id, std::string app_id) {
    capture::WindowInfo info;
    info.id = id;
    info.app_id = std::move(app_id);
    std::lock_guard lock(state->runtime.lock);
    state->runtime.value.last_windows[id] = info;
  }
  // Each call saves a list holding just this one combo. The app goes in as a template source, and
  // ASSERT_TRUE requires that the helper return void.
  void saved_combo_with(core::AppIdentity app) {
    core::SessionTemplate t;
    t.id = "c";
    t.name = "C";
    core::TemplateSource s;
    s.app = std::move(app);
    s.title = "t";
    t.sources.push_back(s);
    std::lock_guard lock(state->storage.lock);
    ASSERT_TRUE(save_combos(folder.path(), std::vector<core::SessionTemplate>{t}, {}));
  }
  // Passing the launcher in keeps these tests from starting a program; the process test below
  // calls the form without it.
  CommandReply open(const core::AppIdentity& app, AppLauncher& launcher) {
    CommandContext ctx{host, state, "open_app", nullptr};
    return commands::open_app(ctx, app, launcher);
  }

  TempFolder folder;
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
};

TEST_F(OpenApp, OnlyKnownApplicationsWithALaunchableIdReachTheLauncher) {
  listed(1, "org.Example.Listed");
  // The malformed ids are listed as open windows on purpose. They pass the check for known apps,
  // so their refusals must come from the checks on the id itself.
  listed(2, ".x");
  listed(3, std::string(1025, 'a'));
  listed(4, " org.example.Blank");
  saved_combo_with(identity(std::nullopt, "org.example.FromPath"));
  const std::string no_identity = "this app has no launchable identity on this platform";
  const std::string unknown = "unknown app: it is not in any saved combo or open window";
  struct Case {
    core::AppIdentity app;
    std::optional<CommandError> error;  // none: launched
  };
  // The rows show the order of the checks. A blank or absent bundle id is refused first, even when
  // its program path is in a combo. Then the app must be known, and last the id must be well
  // formed: 1025 letters 'A' match the listed 1025 letters 'a', so the reply is about length and
  // not about an unknown app.
  const std::vector<Case> cases = {
      {identity("   ", "/usr/bin/xterm"), CommandError::invalid_argument(no_identity)},
      {identity(std::nullopt, "org.example.FromPath"), CommandError::invalid_argument(no_identity)},
      {identity("org.example.Nowhere"), CommandError::invalid_argument(unknown)},
      {identity("org.example.listed"), std::nullopt},  // known whatever the letter case
      {identity("org.example.frompath"), std::nullopt},  // known as a combo's program path
      {identity(".x"), CommandError::invalid_argument("invalid bundle id")},
      {identity(std::string(1025, 'A')), CommandError::invalid_argument("app id empty or too long")},
      {identity(" org.example.Blank"), CommandError::invalid_argument("invalid bundle id")},
  };
  FakeLauncher launcher;
  for (const auto& c : cases) {
    const auto reply = open(c.app, launcher);
    if (!c.error) {
      // Reading bundleId directly is allowed here because both rows without an error have one; the
      // refused rows include one without.
      ASSERT_TRUE(reply) << *c.app.bundleId << ": " << reply.error().message;
      EXPECT_EQ(*reply, "null");
    } else {
      ASSERT_FALSE(reply) << c.app.bundleId.value_or("(none)");
      EXPECT_EQ(reply.error(), *c.error) << c.app.bundleId.value_or("(none)");
    }
  }
  // Only the two known, well-formed ids were looked up, each as received.
  EXPECT_EQ(launcher.asked, (std::vector<std::string>{"org.example.listed", "org.example.frompath"}));
}

TEST_F(OpenApp, EachLaunchFailureRepliesWithItsCodeAndText) {
  // The app is made known first, so the launcher's answer alone decides the reply.
  listed(1, "org.example.App");
  struct Case {
    platform::PlatformError failure;
    CommandError reply;
  };
  // A missing app keeps its own code and names the id, while a system failure becomes an internal
  // error with "OS error: " in front of its text.
  const std::vector<Case> cases = {
      {platform::PlatformError::not_found("org.example.App"), {ErrorCode::NotFound, "app not found: org.example.App"}},
      {platform::PlatformError::os("launch org.example.App: Failed to execute child process"),
       CommandError::internal("OS error: launch org.example.App: Failed to execute child process")},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    launcher.answer = c.failure;
    const auto reply = open(identity("org.example.App"), launcher);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.reply);
  }
}

// The real launcher finds entries in the XDG data folders, which GLib reads once per
// process: the test runs in a process of its own, with XDG_DATA_HOME set before GLib is
// first asked.
// What went wrong, or nothing.
std::string launch_from_private_data_folder() {
  TempFolder data;
  const auto applications = data.path() / "applications";
  std::filesystem::create_directories(applications);
  const auto marker = data.path() / "launched";
  // The temporary stream closes at the end of the statement, so the entry is complete on disk
  // before anything looks for it. Its program creates the marker file, which is the proof that it
  // ran.
  std::ofstream(applications / "org.brelvano.TestMarker.desktop")
      << "[Desktop Entry]\nType=Application\nName=Marker\nExec=touch " << marker.string() << "\n";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (data.path() / "none").c_str(), 1);

  TempFolder settings;
  auto state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, settings.path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  core::SessionTemplate t;
  t.id = "c";
  t.name = "C";
  // Both ids go into the combo, so the one without a desktop entry also passes the check for known
  // apps and fails at the launcher.
  for (const char* id : {"org.brelvano.TestMarker", "org.brelvano.NotInstalled"}) {
    core::TemplateSource s;
    s.app = identity(id);
    s.title = "t";
    t.sources.push_back(s);
  }
  {
    // The block releases the storage lock before open_app is called.
    std::lock_guard lock(state->storage.lock);
    if (!save_combos(settings.path(), std::vector<core::SessionTemplate>{t}, {})) return "combos.json not written";
  }
  testing::FakeDispatchHost host;
  host.state = state;
  CommandContext ctx{host, state, "open_app", nullptr};
  // Success is as wrong here as a different error, so both are reported with whatever text they
  // carry.
  const auto missing = commands::open_app(ctx, identity("org.brelvano.NotInstalled"));
  if (missing || missing.error() != CommandError{ErrorCode::NotFound, "app not found: org.brelvano.NotInstalled"}) {
    return "not installed: " + (missing ? *missing : missing.error().message);
  }
  const auto reply = commands::open_app(ctx, identity("org.brelvano.TestMarker"));
  if (!reply || *reply != "null") return "launch: " + (reply ? *reply : reply.error().message);
  // A good reply does not show that the program has run yet, so the marker is polled for up to 400
  // times 50 ms, or 20 seconds.
  for (int i = 0; i < 400 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop ends on the marker or on the count, so the file is looked for once more to tell
  // which.
  if (!std::filesystem::exists(marker)) return "the entry's program never ran";
  return {};
}

// Turns the result into what the exit test can see from outside: code 0 or 1, and a line on stderr
// that names the failing step.
[[noreturn]] void launch_and_exit() {
  const auto failure = launch_from_private_data_folder();
  std::fprintf(stderr, "%s\n", failure.empty() ? "launched" : failure.c_str());
  std::exit(failure.empty() ? 0 : 1);
}

TEST(OpenAppLaunch, AnEntryKnownFromASavedComboStartsAndAMissingOneIsNotFound) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // so nothing GLib has read in this process carries over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(launch_and_exit(), ::testing::ExitedWithCode(0), "launched");
}

}  // namespace
}  // namespace brelvano::app
