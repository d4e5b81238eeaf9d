/*
 * Sends system commands by name through invoke_handler and checks the JSON that comes back, often
 * byte for byte, along with the settings, files and recorded calls left behind. system_call gives
 * a fake host one command and waits for the captured reply; Program puts an AppState over a
 * temporary folder behind that host. Some tests call the helper functions behind the commands
 * directly. Several replace shared hooks with lambdas that refer to their own locals, so those
 * hooks must be put back before the locals go.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../commands/app_info.hpp"
#include "../commands/links.hpp"
#include "../commands/system_services.hpp"
#include "../commands/system_usage.hpp"
#include "../commands/visibility.hpp"
#include "../runtime/capture_exclusion.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/text.hpp"
#include "fake_dispatch_host.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::CapturedReply;
using testing::CapturingSink;
using testing::FakeDispatchHost;

struct SystemAnswer {
  bool ok = false;
  std::string text;
};

// The reply may come from another thread, so its fields are read together under its mutex. 2500
// waits of 2 ms give a command about 5 seconds. After that the test is marked failed and the
// answer has empty text, which nlohmann::json::parse refuses with an exception.
SystemAnswer system_call(FakeDispatchHost& host, const std::string& name, InvokePayload payload) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, std::move(payload), Reply(name, std::make_unique<CapturingSink>(captured))};
  EXPECT_TRUE(invoke_handler(host, invoke)) << name;
  for (int i = 0; i < 2500; ++i) {
    {
      const std::scoped_lock lock(captured->mutex);
      if (captured->done) return {captured->ok, captured->text};
    }
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << name << " was never answered";
  return {};
}

SystemAnswer system_call(FakeDispatchHost& host, const std::string& name, const char* json) {
  return system_call(host, name, InvokePayload(nlohmann::json::parse(json)));
}

// Members are destroyed in reverse order, so the host goes before the folder its state was given.
struct Program {
  testing::TempFolder folder;
  FakeDispatchHost host;
  Program() { host.state = state_in(folder.path()); }
  // Static, so that a test can put a state over another path, even one where no folder can exist.
  static std::shared_ptr<AppState> state_in(const std::filesystem::path& path) {
    return std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                      capture::list_test_pattern_windows(), path,
                                      std::make_shared<SettingsCell>(core::default_settings()),
                                      core::new_session(1280, 720), std::chrono::steady_clock::now());
  }
  // Returns a copy made under the shared lock, so callers can compare it without holding the lock.
  core::Settings live() {
    const std::shared_lock lock(host.state->settings->lock);
    return host.state->settings->value;
  }
};

TEST(AppInfo, FirstRunUntilOnboardingIsCompleted) {
  Program p;
  const auto fresh = nlohmann::json::parse(system_call(p.host, "get_app_info", "{}").text);
  EXPECT_EQ(fresh["platform"], "linux");
  EXPECT_EQ(fresh["firstRun"], true);
  EXPECT_FALSE(fresh["version"].get<std::string>().empty());
  // Parsing sorts the keys, so their order is checked on the raw text: rfind with position 0 can
  // match only at the start.
  EXPECT_EQ(system_call(p.host, "get_app_info", "{}").text.rfind("{\"version\":", 0), 0u);

  EXPECT_EQ(system_call(p.host, "complete_onboarding", "{}").text, "null");
  const auto marker = p.folder.read("onboarding_done");
  // An empty marker would also pass the digits check below, so it is ruled out first.
  EXPECT_FALSE(marker.empty());
  EXPECT_EQ(marker.find_first_not_of("0123456789"), std::string::npos) << marker;
  EXPECT_EQ(nlohmann::json::parse(system_call(p.host, "get_app_info", "{}").text)["firstRun"], false);
}

TEST(AppInfo, TheMarkerCountsByExistenceAlone) {
  // Neither content nor kind matters: an empty file and even a folder of that name count as the
  // marker, and a missing data folder means there is none.
  testing::TempFolder empty_file;
  empty_file.write("onboarding_done", "");
  EXPECT_TRUE(onboarding_marker_exists(Storage(empty_file.path())));
  testing::TempFolder directory;
  std::filesystem::create_directory(directory.path() / "onboarding_done");
  EXPECT_TRUE(onboarding_marker_exists(Storage(directory.path())));
  EXPECT_FALSE(onboarding_marker_exists(Storage("/nonexistent/brelvano")));

  // A clock before 1970 writes "0"; a later call writes the newer time.
  testing::TempFolder folder;
  Storage storage(folder.path());
  ASSERT_TRUE(write_onboarding_marker(storage, std::chrono::system_clock::time_point(-5000s)).has_value());
  EXPECT_EQ(folder.read("onboarding_done"), "0");
  ASSERT_TRUE(write_onboarding_marker(storage, std::chrono::system_clock::time_point(1700000000s)).has_value());
  EXPECT_EQ(folder.read("onboarding_done"), "1700000000");
}

TEST(AppInfo, AnUnwritableFolderFailsAndFirstRunStays) {
  testing::TempFolder root;
  // A plain file in the folder's place makes the write fail for every user, while permission bits
  // would not stop root.
  root.write("blocked", "a file where the folder should be");
  FakeDispatchHost host;
  host.state = Program::state_in(root.path() / "blocked");
  const auto failed = system_call(host, "complete_onboarding", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(nlohmann::json::parse(failed.text)["code"], "internal");
  EXPECT_EQ(nlohmann::json::parse(system_call(host, "get_app_info", "{}").text)["firstRun"], true);
}

TEST(RestartApp, AnswersNullOrTheSystemText) {
  Program p;
  // The hook is replaced so that no process is started. The lambda refers to `started`, so the
  // saved hook has to be back before the test returns; the checks in between are EXPECT_ ones,
  // because a failed ASSERT_ would leave early and skip that.
  auto saved = system_services().spawn_restart;
  std::atomic<int> started{0};
  system_services().spawn_restart = [&](const AppHandle&) -> std::expected<void, StartupError> {
    ++started;
    return {};
  };
  EXPECT_EQ(system_call(p.host, "restart_app", "{}").text, "null");
  EXPECT_EQ(started, 1);
  system_services().spawn_restart = [](const AppHandle&) -> std::expected<void, StartupError> {
    return std::unexpected(StartupError(StartupErrorKind::thread, "Resource temporarily unavailable"));
  };
  EXPECT_EQ(system_call(p.host, "restart_app", "{}").text,
            R"({"code":"internal","message":"Resource temporarily unavailable"})");
  system_services().spawn_restart = saved;
}

TEST(RestartApp, TheCaptureStateCommandsAndRestartAnswerBeforeSetUpFinishes) {
  FakeDispatchHost host;
  host.ready = false;  // no AppState yet
  // These commands must answer with a capture state while the host is not ready, so they cannot
  // depend on an AppState.
  for (const char* command : {"get_capture_state", "allow_screenshots", "hide_again"}) {
    const auto answer = system_call(host, command, "{}");
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    EXPECT_TRUE(nlohmann::json::parse(answer.text).contains("capturable")) << command << ": " << answer.text;
  }
  auto saved = system_services().spawn_restart;
  std::atomic<int> started{0};
  system_services().spawn_restart = [&](const AppHandle&) -> std::expected<void, StartupError> {
    ++started;
    return {};
  };
  EXPECT_EQ(system_call(host, "restart_app", "{}").text, "null");
  EXPECT_EQ(started, 1);
  system_services().spawn_restart = saved;
  // A command that needs the state still waits for it.
  EXPECT_FALSE(system_call(host, "get_settings", "{}").ok);
}

TEST(ExternalLinks, ValidatorTable) {
  const std::string longest = "https://h/" + std::string(kMaxLinkBytes - 10, 'a');
  struct Case {
    std::string link;
    const char* refusal;  // none: accepted
  };
  const Case cases[] = {
      {"  https://example.org/a?b \n", nullptr},
      {"HTTPS://Example.org", nullptr},
      {longest, nullptr},
      {longest + "a", "url is too long"},
      {" " + longest + "a\t", "url is too long"},
      {"http://x" + std::string(kMaxLinkBytes, ' ') + "y", "url is too long"},
      {"", "only https:// links can be opened"},
      {"   ", "only https:// links can be opened"},
      {"http://x", "only https:// links can be opened"},
      {"file:///etc/passwd", "only https:// links can be opened"},
      {"https://a b", "url must not contain whitespace or control characters"},
      {"http://a\tb", "url must not contain whitespace or control characters"},
      {"https://a\xC2\xA0" "b", "url must not contain whitespace or control characters"},
      {"https://a\x7f", "url must not contain whitespace or control characters"},
      {"https://", "url has no valid host"},
      {"https:///", "url has no valid host"},
      {"https://?q", "url has no valid host"},
      {"https://#f", "url has no valid host"},
      {"https://u@h", "url has no valid host"},
      {"https://:443", "url has no valid host"},
      {"https://-h", "url has no valid host"},
      {"https://.h", "url has no valid host"},
      {"https://h/p@q", nullptr},
      {"https://[::1]:8443/", nullptr},
  };
  for (const auto& c : cases) {
    const auto checked = validate_external_url(c.link);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(checked.has_value()) << c.link << ": " << checked.error().message;
      EXPECT_EQ(*checked, core::trim_white_space(c.link));
    } else {
      ASSERT_FALSE(checked.has_value()) << c.link;
      EXPECT_EQ(checked.error(), CommandError::invalid_argument(c.refusal)) << c.link;
    }
  }
}

class RecordingOpener final : public LinkOpener {
 public:
  // The link is recorded before the outcome is chosen, so a failed open still shows in `opened`.
  // An empty `failure` means success.
  std::expected<void, SystemError> open(const std::string& link) override {
    const std::scoped_lock lock(mutex);
    opened.push_back(link);
    if (failure.empty()) return {};
    return std::unexpected(SystemError(SystemErrorKind::link_refused, failure));
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::string failure;
};

TEST(ExternalLinks, TheTrimmedLinkReachesTheOpener) {
  Program p;
  auto saved = system_services().opener;
  auto opener = std::make_shared<RecordingOpener>();
  system_services().opener = opener;
  EXPECT_EQ(system_call(p.host, "open_external", R"({"url":" https://example.org/a?b "})").text, "null");
  EXPECT_EQ(system_call(p.host, "open_external", R"({"url":"file:///etc/passwd"})").text,
            R"({"code":"invalidArgument","message":"only https:// links can be opened"})");
  // A missing argument is answered with a bare JSON string, not with the object of code and
  // message that the command's own refusal gives.
  EXPECT_EQ(system_call(p.host, "open_external", "{}").text,
            nlohmann::json("invalid args `url` for command `open_external`: command open_external missing required "
                           "key url")
                .dump());
  EXPECT_FALSE(system_call(p.host, "open_external", R"({"url":7})").ok);
  opener->failure = "No application is registered as handling this file";
  // The raw string needs the delimiter `j` because the text itself contains a closing bracket
  // followed by a quote.
  EXPECT_EQ(system_call(p.host, "open_external", R"({"url":"https://example.org"})").text,
            R"j({"code":"internal","message":"the system could not open the link (No application is registered as handling this file)"})j");
  // The `file:` link and the calls with bad arguments never reached the opener; the link it
  // refused did.
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.org/a?b", "https://example.org"}));
  system_services().opener = saved;
}

TEST(SettingsPanes, AnswerNullAndStartNothing) {
  Program p;
  EXPECT_EQ(system_call(p.host, "open_screen_recording_settings", "{}").text, "null");
  EXPECT_EQ(system_call(p.host, "open_accessibility_settings", "{}").text, "null");
  // waitpid gives 0 while a child is still running and -1 with ECHILD when there is none, so a
  // started program is noticed even before it ends. errno is checked straight afterwards, before
  // another call can change it.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours exists
  EXPECT_EQ(errno, ECHILD);
}

TEST(Visibility, HidingAnAppEditsTheLists) {
  struct Case {
    bool hide_non_work;
    std::vector<std::string> hidden_before;
    const char* app_id;
    bool hidden;
    std::vector<std::string> hidden_after;
    std::vector<std::string> shown_after;
  };
  // The key is the trimmed last part of the path, after `/` or `\`. An application is listed only
  // when the wanted state differs from its default: with `hide_non_work` off it starts shown, with
  // it on only work applications do. So showing Safari just removes its hidden entry, whatever the
  // case, while showing com.example.tool needs an entry in the shown list.
  const Case cases[] = {
      {false, {}, "  /Applications/Foo.app  ", true, {"Foo.app"}, {}},
      {false, {}, "C:\\Apps\\foo.exe", true, {"foo.exe"}, {}},
      {true, {"com.apple.safari"}, "com.apple.Safari", false, {}, {}},  // a work app: its default shows it
      {true, {}, "com.example.tool", false, {}, {"com.example.tool"}},
      {true, {}, "com.jetbrains.goland", true, {"com.jetbrains.goland"}, {}},  // matches "com.jetbrains.*"
      {true, {}, "com.jetbrains.", true, {}, {}},                              // the prefix alone is no work app
  };
  for (const auto& c : cases) {
    auto settings = core::default_settings();
    settings.hideNonWorkApps = c.hide_non_work;
    settings.hiddenApps = c.hidden_before;
    const auto after = with_app_visibility(settings, app_visibility_key(c.app_id), c.hidden);
    EXPECT_EQ(after.hiddenApps, c.hidden_after) << c.app_id;
    EXPECT_EQ(after.shownApps, c.shown_after) << c.app_id;
  }
  // Shown by hand, then hidden again: the entry goes and nothing is added.
  auto settings = core::default_settings();
  // The default settings already hide this application, so showing it adds an entry and hiding it
  // again only has to take that entry out.
  settings = with_app_visibility(settings, "com.example.tool", false);
  settings = with_app_visibility(settings, "com.example.tool", true);
  EXPECT_TRUE(settings.hiddenApps.empty());
  EXPECT_TRUE(settings.shownApps.empty());
  // A 257th entry is dropped by the normalisation.
  settings.hideNonWorkApps = false;
  for (int i = 0; i < 256; ++i) settings.hiddenApps.push_back("app" + std::to_string(i));
  // The list is already at its limit of 256, so the new entry is the one lost and the result
  // equals the input.
  EXPECT_EQ(with_app_visibility(settings, "one.more", true).hiddenApps, settings.hiddenApps);
  // Reset removes every spelling of the application from both lists.
  settings.hiddenApps = {"/x/Foo.app", "bar"};
  settings.shownApps = {"FOO.APP"};
  // `/x/Foo.app`, `FOO.APP` and `  foo.app` all come down to one name compared without case.
  const auto reset = with_app_visibility_reset(settings, "  foo.app");
  EXPECT_EQ(reset.hiddenApps, std::vector<std::string>{"bar"});
  EXPECT_TRUE(reset.shownApps.empty());
}

TEST(Visibility, CommandsThroughTheDispatcher) {
  Program p;
  std::vector<SystemFeature> features;
  std::mutex features_mutex;
  observe_system_features_for_testing([&](SystemFeature feature) {
    const std::scoped_lock lock(features_mutex);
    features.push_back(feature);
  });
  // `dir/` has nothing after its last separator, so its key is as empty as that of blanks.
  for (const char* blank : {R"({"appId":"dir/","hidden":true})", R"({"appId":"   ","hidden":true})"}) {
    EXPECT_EQ(system_call(p.host, "set_app_hidden", blank).text,
              R"({"code":"invalidArgument","message":"appId must not be empty"})");
  }
  EXPECT_FALSE(system_call(p.host, "set_app_hidden", R"({"appId":"com.example.x"})").ok);  // `hidden` missing
  // A refused call must not be reported as use of a feature.
  EXPECT_TRUE(features.empty());

  const auto hidden = system_call(p.host, "set_app_hidden", R"({"appId":"/opt/Tool.app","hidden":true})");
  ASSERT_TRUE(hidden.ok) << hidden.text;
  EXPECT_EQ(nlohmann::json::parse(hidden.text)["hiddenApps"], nlohmann::json::array());  // not a work app
  EXPECT_EQ(system_call(p.host, "set_app_hidden", R"({"appId":"org.gnome.Terminal","hidden":true})").ok, true);
  EXPECT_EQ(p.live().hiddenApps, std::vector<std::string>{"org.gnome.Terminal"});
  // The change is on disk by the time the command has answered, in the indented layout; replies
  // use the compact one.
  EXPECT_EQ(p.folder.read("settings.json"), core::serialize_settings(p.live(), core::JsonLayout::Indented));
  const auto reset = system_call(p.host, "reset_app_visibility", R"({"appId":"ORG.GNOME.TERMINAL"})");
  EXPECT_EQ(nlohmann::json::parse(reset.text)["hiddenApps"], nlohmann::json::array());

  // The answer is the window's state after the call, not whether it changed: hiding 12 twice gives
  // true both times.
  EXPECT_EQ(system_call(p.host, "set_window_hidden", R"({"windowId":12,"hidden":true})").text, "true");
  EXPECT_EQ(system_call(p.host, "set_window_hidden", R"({"windowId":12,"hidden":true})").text, "true");
  EXPECT_EQ(system_call(p.host, "set_window_hidden", R"({"windowId":99,"hidden":false})").text, "false");
  // The id must be a non-negative integer in the JSON itself. Even 12.0 is refused, since the
  // parser keeps it as a floating-point number.
  for (const char* bad : {R"({"windowId":-1,"hidden":true})", R"({"windowId":1.5,"hidden":true})",
                          R"({"windowId":12.0,"hidden":true})", R"({"windowId":"12","hidden":true})"}) {
    const auto refused = system_call(p.host, "set_window_hidden", bad);
    EXPECT_FALSE(refused.ok) << bad;
    EXPECT_TRUE(nlohmann::json::parse(refused.text).get<std::string>().starts_with(
        "invalid args `windowId` for command `set_window_hidden`: "))
        << refused.text;
  }
  {
    const std::shared_lock lock(p.host.state->hidden_windows->lock);
    EXPECT_EQ(p.host.state->hidden_windows->value, (std::set<capture::WindowId>{12}));
  }
  // The observer refers to `features` and its mutex, so it is dropped before they go. Four hides
  // were accepted but three are reported: hiding window 12 again does not count, and neither do
  // the reset and the showing of window 99.
  observe_system_features_for_testing({});
  EXPECT_EQ(features, (std::vector<SystemFeature>{SystemFeature::HideApp, SystemFeature::HideApp,
                                                  SystemFeature::HideWindow}));

  const auto apps = nlohmann::json::parse(system_call(p.host, "list_work_apps", "{}").text);
  ASSERT_EQ(apps.size(), 65u);
  EXPECT_EQ(system_call(p.host, "list_work_apps", "{}").text.rfind(R"([{"name":"Safari","kind":"browser"},{"name":)", 0), 0u);
}

TEST(SettingsCommands, ReadReplaceAndListThemes) {
  Program p;
  EXPECT_EQ(system_call(p.host, "get_settings", "{}").text, core::serialize_settings(core::default_settings(), core::JsonLayout::Compact));
  // `hideFromCapture` set to false comes out as the capture mode Never, and the reply holds the
  // settings as applied, not an echo of the request.
  const auto applied = system_call(p.host, "set_settings", R"({"settings":{"frameRate":60,"hideFromCapture":false}})");
  ASSERT_TRUE(applied.ok) << applied.text;
  EXPECT_EQ(p.live().frameRate, 60u);
  EXPECT_EQ(p.live().captureMode, core::CaptureMode::Never);
  EXPECT_EQ(applied.text, core::serialize_settings(p.live(), core::JsonLayout::Compact));
  // 45 has the right type but a refused value, so the answer is an object with a code. The string
  // `fast` below fails earlier, while the argument is read, and gives the bare argument error.
  EXPECT_EQ(system_call(p.host, "set_settings", R"({"settings":{"frameRate":45}})").text,
            R"({"code":"invalidArgument","message":"frameRate must be 30 or 60, got 45"})");
  EXPECT_EQ(system_call(p.host, "set_settings", "{}").text,
            nlohmann::json("invalid args `settings` for command `set_settings`: command set_settings missing "
                           "required key settings")
                .dump());
  const auto wrong = system_call(p.host, "set_settings", R"({"settings":{"frameRate":"fast"}})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(nlohmann::json::parse(wrong.text).get<std::string>().starts_with(
      "invalid args `settings` for command `set_settings`: "))
      << wrong.text;
  // The refused calls left the live settings as the first call set them.
  EXPECT_EQ(p.live().frameRate, 60u);

  const auto themes = system_call(p.host, "list_themes", "{}").text;
  const auto parsed = nlohmann::json::parse(themes);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[0]["id"], "meet-green");
  EXPECT_EQ(themes.find('\n'), std::string::npos);
  EXPECT_EQ(themes.rfind(R"([{"id":"meet-green","name":)", 0), 0u);
}

TEST(CaptureStateCommands, OnThisSystemNothingIsEverHidden) {
  Program p;
  auto& exclusion = capture_exclusion();
  std::vector<std::string> sent;
  std::mutex sent_mutex;
  exclusion.set_apply([&](const CaptureState& state) {
    const std::scoped_lock lock(sent_mutex);
    sent.push_back(capture_state_json(state));
  });
  // The strongest case for hiding: mode Always, in a call and presenting. The state must still say
  // capturable, and allow_screenshots must start no countdown, so all three commands give the same
  // text.
  exclusion.init(core::CaptureMode::Always);
  exclusion.set_in_call(true);
  exclusion.set_presenting(true);
  const char* truthful = R"({"captureMode":"always","capturable":true,"reason":null,"allowanceSecsLeft":null})";
  EXPECT_EQ(system_call(p.host, "get_capture_state", "{}").text, truthful);
  EXPECT_EQ(system_call(p.host, "allow_screenshots", "{}").text, truthful);
  EXPECT_EQ(system_call(p.host, "hide_again", "{}").text, truthful);
  // The callback ran neither for the changes of mode, call and presenting nor for the commands.
  EXPECT_TRUE(sent.empty());
  // The callback refers to `sent` and its mutex, so it is removed before they are destroyed.
  exclusion.set_apply({});
}

}  // namespace
}  // namespace brelvano::app

namespace brelvano::app {
namespace {

TEST(SystemCommands, AHostWithoutStateGetsAnErrorNotACrash) {
  // The readiness check passes here, so it is the null state itself that has to end in an error
  // reply.
  FakeDispatchHost host;  // ready, but no AppState behind it
  for (const char* command : {"get_app_info", "complete_onboarding", "get_settings"}) {
    const auto answer = system_call(host, command, "{}");
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(nlohmann::json::parse(answer.text)["code"], "internal") << command;
  }
  EXPECT_FALSE(system_call(host, "set_window_hidden", R"({"windowId":1,"hidden":true})").ok);
}

}  // namespace
}  // namespace brelvano::app
