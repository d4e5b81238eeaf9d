/*
 * Checks how the app lists windows, remembers them and answers icon and hidden-thumbnail questions
 * from what it remembered. A scripted backend supplies the listing, the command functions turn it
 * into JSON, and each successful listing updates last_windows in the runtime state. Icons and
 * hidden thumbnails depend on that memory, so their tests call list() first. Settings and the set
 * of hidden windows are changed directly in the shared state, under their own locks, between
 * calls. Permission events arrive through the host's hub and are collected separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "../commands/library.hpp"
#include "../runtime/capture.hpp"
#include "../runtime/window_library.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/image/image.hpp"
#include "fake_dispatch_host.hpp"

namespace brelvano::app {
namespace {

using capture::CaptureError;
using capture::WindowInfo;

// A backend whose listing and icons the test scripts.
class ScriptedBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "scripted"; }
  // Hands out a copy of whatever the test last stored, success or error, so one backend can change
  // its mind between two calls.
  capture::CaptureResult<std::vector<WindowInfo>> list_windows() override {
    std::lock_guard lock(mutex);
    ++listings;
    return listing;
  }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return std::unexpected(CaptureError::unsupported("streams"));
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t,
                                                       bool) override {
    return std::unexpected(CaptureError::unsupported("thumbnails"));
  }
  // Gives one failure per requested id, keeping the result as long as the request even though no
  // picture is ever made.
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId> ids,
                                                                     std::uint32_t, std::uint32_t,
                                                                     bool) override {
    return std::vector<capture::CaptureResult<capture::Thumbnail>>(
        ids.size(), std::unexpected(CaptureError::unsupported("thumbnails")));
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t pid, std::uint32_t size) override {
    std::lock_guard lock(mutex);
    // Recorded before the answer, so a request shows up even when there is no icon to return.
    icon_requests.emplace_back(pid, size);
    return icon;
  }

  std::mutex mutex;
  capture::CaptureResult<std::vector<WindowInfo>> listing;
  std::optional<capture::Thumbnail> icon;
  std::vector<std::pair<std::int32_t, std::uint32_t>> icon_requests;
  int listings = 0;
};

WindowInfo library_window(capture::WindowId id, std::optional<std::string> app_id, std::string title = "Notes") {
  WindowInfo w;
  w.id = id;
  // Derives a predictable process id from the window id: window 10 gets 10 % 1000 + 100 = 110. The
  // JSON and icon tests rely on that number.
  w.pid = static_cast<std::int32_t>(id % 1000) + 100;
  w.app_name = "App";
  w.app_id = std::move(app_id);
  w.title = std::move(title);
  // Whole numbers on purpose: the reply must still write them with a decimal, as 10.0 and 800.0.
  w.frame = {10, 20, 800, 600};
  w.is_on_screen = true;
  return w;
}

class WindowLibrary : public ::testing::Test {
 protected:
  void SetUp() override { make_state(backend); }

  // Separate from SetUp so that a test can swap in another backend. It replaces both state and
  // host.state, because the commands get the two of them through their context.
  void make_state(capture::SharedBackend with) {
    state = std::make_shared<AppState>(with, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(settings), core::new_session(1920, 1080),
                                       std::chrono::steady_clock::now());
    host.state = state;
    host.hub.listen("permission_state_changed", [this](const std::string& payload) {
      std::lock_guard lock(events_mutex);
      permission_events.push_back(payload);
    });
  }

  // Calls the command function directly, so a test gets its reply or error without going through
  // the dispatcher.
  CommandReply list(bool include_test_patterns) {
    CommandContext ctx{host, state, "list_windows", nullptr};
    return commands::list_windows(ctx, include_test_patterns);
  }
  CommandReply icon(capture::WindowId id) {
    CommandContext ctx{host, state, "get_app_icon", nullptr};
    return commands::get_app_icon(ctx, id);
  }
  std::vector<capture::WindowId> remembered() {
    // The runtime lock is released on return, so a test may call this between commands but not
    // while holding that lock itself.
    std::lock_guard lock(state->runtime.lock);
    std::vector<capture::WindowId> ids;
    for (const auto& [id, info] : state->runtime.value.last_windows) ids.push_back(id);
    return ids;
  }
  void add_source(capture::WindowId id) {
    std::lock_guard lock(state->session->lock);
    // A failed ASSERT leaves only this helper, not the calling test; the test is still marked as
    // failed.
    ASSERT_TRUE(core::add_session_source(state->session->value, id, "App", "Notes", {}, std::nullopt));
  }

  core::Settings settings;
  // Created with the fixture object, so it is ready when SetUp passes it to make_state().
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
  // Guards permission_events alone; the backend and the state have locks of their own.
  std::mutex events_mutex;
  std::vector<std::string> permission_events;
};

TEST_F(WindowLibrary, TheReplyCarriesTheTenMembersThenThePickerFlags) {
  // Owned by window 10, which makes it a secondary window that the listing is expected to leave
  // out.
  auto owned = library_window(30, "org.example.Tool");
  owned.owner = 10;
  backend->listing = std::vector<WindowInfo>{library_window(10, "org.gnome.Terminal", "bash"), library_window(20, std::nullopt),
                                             owned, library_window(40, "org.example.Tool")};
  {
    std::unique_lock lock(state->hidden_windows->lock);
    // Marks window 10 as hidden by its own id. Below, windowHidden is true while hidden stays
    // false: the two flags are independent.
    state->hidden_windows->value.insert(10);
  }
  const auto reply = list(false);
  ASSERT_TRUE(reply) << reply.error().message;
  // Four windows went in and the owned one is dropped, which leaves 10, 20 and 40 at indexes 0 to
  // 2.
  EXPECT_EQ(nlohmann::json::parse(*reply).size(), 3u);
  // Byte for byte: member order, the f32 frame form, null appId and owner.
  EXPECT_TRUE(reply->starts_with(
      R"([{"id":10,"pid":110,"appName":"App","appId":"org.gnome.Terminal","title":"bash",)"
      R"("frame":{"x":10.0,"y":20.0,"w":800.0,"h":600.0},"zOrder":0,"isMinimized":false,"isOnScreen":true,)"
      R"("owner":null,"hidden":false,"workApp":true,"windowHidden":true},)"))
      << *reply;
  const auto json = nlohmann::json::parse(*reply);
  // No app id: neither hidden nor a work app, whatever hideNonWorkApps says.
  EXPECT_EQ(json[1]["appId"], nullptr);
  EXPECT_EQ(json[1]["hidden"], false);
  EXPECT_EQ(json[1]["workApp"], false);
  // Not a work app, with hideNonWorkApps on by default.
  EXPECT_EQ(json[2]["id"], 40);
  EXPECT_EQ(json[2]["hidden"], true);
  EXPECT_EQ(json[2]["windowHidden"], false);
  // The owned window is in neither the reply nor the remembered list.
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{10, 20, 40}));
  std::lock_guard lock(events_mutex);
  EXPECT_TRUE(permission_events.empty());
}

TEST_F(WindowLibrary, ShownAppsAndHiddenAppsSteerTheHiddenFlag) {
  {
    std::unique_lock lock(state->settings->lock);
    // Each list works against the default outcome: the non-work app is shown explicitly and the
    // work app is hidden explicitly.
    state->settings->value.shownApps = {"org.example.Tool"};
    state->settings->value.hiddenApps = {"org.gnome.Terminal"};
  }
  backend->listing = std::vector<WindowInfo>{library_window(10, "org.gnome.Terminal"), library_window(40, "org.example.Tool")};
  const auto json = nlohmann::json::parse(*list(true));
  // Two windows from the backend plus the three test patterns.
  ASSERT_EQ(json.size(), 5u);
  EXPECT_EQ(json[0]["hidden"], true);
  // Hiding the app does not change what it is: workApp stays true next to hidden.
  EXPECT_EQ(json[0]["workApp"], true);
  EXPECT_EQ(json[1]["hidden"], false);
  // The test patterns follow the backend's windows, hidden by hideNonWorkApps.
  for (int i = 2; i < 5; ++i) {
    // Indexes 2, 3 and 4 map to ids 9000001, 9000002 and 9000003.
    EXPECT_EQ(json[i]["id"], 9000001 + i - 2);
    EXPECT_EQ(json[i]["hidden"], true);
  }
}

TEST_F(WindowLibrary, PermissionDeniedTellsStudioAndFallsBackToTestPatternsWhenAsked) {
  backend->listing = std::unexpected(CaptureError::permission_denied());
  // A test pattern is already a source of the session. It must neither appear in the memory after
  // a failure nor appear twice in the fallback.
  add_source(9000002);
  // Without test patterns there is nothing to fall back to, so the backend's error reaches the
  // caller.
  const auto refused = list(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(serialize_command_error(refused.error()),
            R"({"code":"permissionDenied","message":"screen recording permission not granted"})");
  EXPECT_TRUE(remembered().empty()) << "a failure remembers nothing";

  const auto fallback = list(true);
  ASSERT_TRUE(fallback);
  const auto json = nlohmann::json::parse(*fallback);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["id"], 9000001);
  EXPECT_EQ(json[2]["id"], 9000003);
  // The fallback counts as a successful listing, so its three windows are remembered.
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{9000001, 9000002, 9000003}));
  std::lock_guard lock(events_mutex);
  // One event per denied listing, including the second one, whose reply was a success. Studio
  // hears of the denial even when the fallback covers it.
  EXPECT_EQ(permission_events, (std::vector<std::string>{R"({"state":"denied"})", R"({"state":"denied"})"}));
}

TEST_F(WindowLibrary, OtherBackendErrorsKeepTheirCodeAndSendNoEvent) {
  struct Case {
    CaptureError error;
    const char* code;
  };
  // One error of each remaining kind, each with its own code in the reply. The message is passed
  // on word for word.
  for (const Case& c : {Case{CaptureError::backend("X connection lost"), "capture"},
                        Case{CaptureError::unsupported("listing"), "notImplemented"},
                        Case{CaptureError::window_not_found(3), "notFound"}}) {
    backend->listing = std::unexpected(c.error);
    const auto reply = list(false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(error_code_name(reply.error().code), c.code);
    EXPECT_EQ(reply.error().message, c.error.message());
    // The fallback to test patterns is not limited to a denied permission; these errors get it
    // too.
    EXPECT_EQ(nlohmann::json::parse(*list(true)).size(), 3u);
  }
  std::lock_guard lock(events_mutex);
  EXPECT_TRUE(permission_events.empty());
}

TEST_F(WindowLibrary, WithTheTestPatternBackendEachTestWindowIsListedOnce) {
  // Here the backend itself lists the test patterns, and the command is asked to add them as well.
  // The result must be 3 entries, not 6.
  make_state(test_pattern_backend());
  const auto json = nlohmann::json::parse(*list(true));
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[1]["id"], 9000002);
  EXPECT_EQ(json[1]["appId"], "dev.brelvano.test.9000002");
}

TEST_F(WindowLibrary, SessionSourcesOutliveTheListingThatDropsThem) {
  backend->listing = std::vector<WindowInfo>{library_window(10, "a"), library_window(20, "b")};
  ASSERT_TRUE(list(false));
  // Added after the first listing, so window 20 is already remembered when it becomes a source.
  add_source(20);
  backend->listing = std::vector<WindowInfo>{library_window(30, "c")};
  ASSERT_TRUE(list(false));
  // Window 10 vanished and was dropped. Window 20 vanished too but stays because the session uses
  // it.
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{20, 30}));
  {
    std::lock_guard lock(state->runtime.lock);
    EXPECT_EQ(state->runtime.value.last_windows.at(20).app_id, "b") << "kept with its last known record";
  }
  {
    std::lock_guard lock(state->session->lock);
    // A fresh session has no sources, which removes the only reason to keep window 20. The memory
    // is not pruned at this moment but by the next listing.
    state->session->value = core::new_session(1920, 1080);
  }
  ASSERT_TRUE(list(false));
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{30}));
}

TEST_F(WindowLibrary, RefreshRemembersWithoutTestPatternsOrEvents) {
  backend->listing = std::vector<WindowInfo>{library_window(10, "a")};
  auto refreshed = refresh_window_list(*state);
  ASSERT_TRUE(refreshed);
  // Only the backend's window comes back; the refresh adds no test patterns.
  EXPECT_EQ(refreshed->size(), 1u);
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{10}));
  backend->listing = std::unexpected(CaptureError::permission_denied());
  auto failed = refresh_window_list(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::PermissionDenied);
  // A failed refresh leaves the earlier memory as it was instead of emptying it.
  EXPECT_EQ(remembered(), (std::vector<capture::WindowId>{10}));
  std::lock_guard lock(events_mutex);
  EXPECT_TRUE(permission_events.empty());
}

TEST_F(WindowLibrary, IconsAreDataUrlsOfListedWindowsOnly) {
  backend->listing = std::vector<WindowInfo>{library_window(10, "a")};
  // Four rows of four pixels at four bytes each, 64 bytes in all, which matches the stride of 16
  // passed below.
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  auto png = image::encode_png({rgba.data(), rgba.size(), 4, 4, 16, image::PixelFormat::Rgba});
  ASSERT_TRUE(png);
  backend->icon = capture::Thumbnail{*png, 4, 4, false};

  // An unknown window is no error: the reply is JSON null.
  EXPECT_EQ(*icon(10), "null") << "never listed";
  ASSERT_TRUE(list(true));
  const auto reply = icon(10);
  ASSERT_TRUE(reply);
  const std::string url = nlohmann::json::parse(*reply).get<std::string>();
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url;
  // Padded base64 comes in groups of four characters, so a remainder would mean missing padding.
  EXPECT_EQ((url.size() - std::string_view("data:image/png;base64,").size()) % 4, 0u);
  // The prefix "data:image/png;base64," is 22 characters long, so the rest must be exactly the
  // encoded picture.
  EXPECT_EQ(url.substr(22), image::encode_base64(*png));
  {
    // In a scope of its own because the next icon() call makes the backend take this same mutex.
    std::lock_guard lock(backend->mutex);
    // Only one request, although icon(10) was called twice: the call before the listing never
    // reached the backend. Process 110 comes from the remembered record.
    EXPECT_EQ(backend->icon_requests, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{110, 64}}));
  }
  // A test pattern goes to the test-pattern backend, which has no icons.
  EXPECT_EQ(*icon(9000001), "null");
  backend->icon = capture::Thumbnail{{0xFF, 0xD8}, 1, 1, true};
  // The new picture and its new media type show at once, so the earlier reply for window 10 was
  // not kept.
  EXPECT_TRUE(nlohmann::json::parse(*icon(10)).get<std::string>().starts_with("data:image/jpeg;base64,"));
  backend->icon.reset();
  // A listed window whose backend has no icon answers the same null as a window never listed.
  EXPECT_EQ(*icon(10), "null");
}

TEST_F(WindowLibrary, HiddenThumbnailWindowsJudgesByTheLastListing) {
  // Window 10 belongs to a work app and serves as the control: it must not turn up in any of the
  // three results below.
  backend->listing = std::vector<WindowInfo>{library_window(10, "org.gnome.Terminal"), library_window(20, "org.example.Tool"),
                                             library_window(30, std::nullopt)};
  ASSERT_TRUE(list(false));
  {
    std::unique_lock lock(state->hidden_windows->lock);
    // Added after the listing and still counted, because the hidden set is read when the question
    // is asked.
    state->hidden_windows->value.insert(30);
  }
  const std::vector<capture::WindowId> ask{10, 20, 30, 99, 9000001};
  // 20: a hidden app; 30: hidden by the user; 99: never listed. 9000001 was not listed
  // either, but a test-pattern window is never hidden for that.
  EXPECT_EQ(hidden_thumbnail_windows(*state, ask), (std::set<capture::WindowId>{20, 30, 99}));
  // Once listed, its application counts like any other (hideNonWorkApps is on).
  ASSERT_TRUE(list(true));
  EXPECT_EQ(hidden_thumbnail_windows(*state, ask), (std::set<capture::WindowId>{20, 30, 99, 9000001}));
  {
    std::unique_lock lock(state->settings->lock);
    state->settings->value.hideNonWorkApps = false;
  }
  // Windows 20 and 9000001 were hidden only by this setting and come free without a new listing.
  // Window 30 stays hidden by the user's choice and 99 because it was never listed.
  EXPECT_EQ(hidden_thumbnail_windows(*state, ask), (std::set<capture::WindowId>{30, 99}));
}

}  // namespace
}  // namespace brelvano::app
