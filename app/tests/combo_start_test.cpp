// Starting a combo and the availability report on fakes: a backend that lists the windows a
// test puts up, the session's fake canvases, and combos.json in a temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelvano/app/combos_store.hpp"
#include "command_test_support.hpp"
#include "commands/library.hpp"
#include "runtime/capture.hpp"
#include "runtime/combos/combo_start.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using nlohmann::json;

// Lists what the test says and starts streams that count their stops.
class ListingBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "listing"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override {
    // The count goes up before the failure check, so a listing that fails is counted as well.
    // Tests compare this count to prove that a call made no listing or exactly one.
    std::lock_guard lock(mutex);
    ++listings;
    if (failure) return std::unexpected(*failure);
    return windows;
  }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId window, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return capture::StreamHandle([] {}, window);
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    // An empty list comes back however many windows are asked for, so there is no entry per
    // window.
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

  // Adds one window to the next listing. Every window gets the same process id, so only the
  // application name, application id and title tell two windows apart beyond their window id.
  void put(capture::WindowId id, std::string app_name, std::optional<std::string> app_id, std::string title,
           bool minimized = false) {
    std::lock_guard lock(mutex);
    capture::WindowInfo w;
    w.id = id;
    w.pid = 4000;
    w.app_name = std::move(app_name);
    w.app_id = std::move(app_id);
    w.title = std::move(title);
    w.frame = {0, 0, 640, 480};
    // Taken before the push, so the value is the number of windows already listed: the first
    // window gets 0, the second 1.
    w.z_order = static_cast<std::int32_t>(windows.size());
    w.is_minimized = minimized;
    // The two flags are set as opposites, so a minimized window is listed but marked as off
    // screen.
    w.is_on_screen = !minimized;
    windows.push_back(std::move(w));
  }
  int listing_count() {
    std::lock_guard lock(mutex);
    return listings;
  }

  // Guards the three members below. `list_windows`, `put` and `listing_count` each take it
  // themselves, so a test must not hold it while calling them or code that lists windows.
  std::mutex mutex;
  std::vector<capture::WindowInfo> windows;
  // While set, each listing returns this error instead of the windows.
  std::optional<capture::CaptureError> failure;
  int listings = 0;
};

// Builds a saved source as it would look after its window was picked: the title pattern is derived
// from the title, and no blur or freeform rectangle is set. A `bundle` of nullopt gives a source
// without an application id.
core::TemplateSource source(std::string app, std::optional<std::string> bundle, std::string title) {
  core::TemplateSource s;
  s.app.appName = std::move(app);
  s.app.bundleId = std::move(bundle);
  s.title = std::move(title);
  s.titlePattern = core::derive_title_pattern(s.title);
  return s;
}

// The name is fixed, so toasts in these tests say "Work" whatever the id is. The id alone tells
// two combos in the same file apart.
core::SessionTemplate combo(std::string id, std::vector<core::TemplateSource> sources,
                            core::LayoutKind layout = core::LayoutKind::AutoGrid) {
  core::SessionTemplate t;
  t.id = std::move(id);
  t.name = "Work";
  t.sources = std::move(sources);
  t.layout = layout;
  return t;
}

// Swaps the base fixture's state for one that lists windows through `ListingBackend` and reads
// combos from a temporary folder, while the recording hooks of the base fixture stay in use.
class ComboStart : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Copied before `env` is replaced below, because the base fixture's fake hooks would be lost
    // with the old value.
    const SessionEnv faked = env;
    core::Settings settings;
    settings.outputResolution = core::OutputResolution::P720;
    state = std::make_shared<AppState>(listing, capture::list_test_pattern_windows(), folder.path(),
                                       std::make_shared<SettingsCell>(std::move(settings)),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
    // The opener is built on the new state, so it has to follow the assignment above. Otherwise it
    // would work on the state the base fixture made.
    opener = std::make_shared<testing::FakeOpener>(state);
    // Builds an environment for the new state first and then puts the fakes over it. In the other
    // order this assignment would wipe them out.
    env = session_env(state, nullptr, hub, SessionPublishSteps{});
    env.canvases = opener;
    env.track_usage_event = faked.track_usage_event;
    env.notify_call_runtime = faked.notify_call_runtime;
    env.spawn = faked.spawn;
  }

  // Takes the storage lock for the write and passes no kept entries. A failed assertion here
  // leaves only this helper, so the test itself goes on with the failure recorded.
  void save(std::vector<core::SessionTemplate> combos) {
    std::lock_guard lock(state->storage.lock);
    ASSERT_TRUE(save_combos(folder.path(), combos, {}));
  }
  // Joins level and message into one string, such as "warn: Started ...", so a single comparison
  // checks the level, the wording, the number and the order of the toasts.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : recorded("toast")) {
      const auto t = json::parse(payload);
      out.push_back(t["level"].get<std::string>() + ": " + t["message"].get<std::string>());
    }
    return out;
  }
  // Window ids in the order of the session's sources, with 0 for a source that has no window.
  std::vector<std::uint64_t> source_windows() {
    std::vector<std::uint64_t> out;
    for (const auto& s : session().sources) out.push_back(s.window.value_or(0));
    return out;
  }

  testing::TempFolder folder;
  std::shared_ptr<ListingBackend> listing = std::make_shared<ListingBackend>();
};

// Three sources are saved as Editor, Gamma, Term, and Gamma has no window. The windows are listed
// the other way round, Term before Editor, so the expected ids 12, 11 show that the session
// follows the order of the combo and not that of the listing.
TEST_F(ComboStart, TwoOfThreeStartPausedWithTheSavedArrangementAToastAndTheUsageEvents) {
  auto editor_a = source("Editor", "org.example.Editor", "notes - Editor");
  // 0.5 plus a width of 0.9 reaches 1.4, past the right edge, while 0.5 plus a height of 0.4 ends
  // at 0.9 and fits.
  editor_a.freeformRect = core::Rect{0.5f, 0.5f, 0.9f, 0.4f};  // clamped into the square
  editor_a.blurRegions = {{{0.1f, 0.1f, 0.3f, 0.3f}, core::BlurStyle::SolidFill}};
  auto term = source("Term", "org.example.Term", "build - Term");
  term.wholeWindowBlur = core::BlurStyle::Blur;
  auto c = combo("work", {editor_a, source("Gamma", "org.example.Gamma", "g"), term}, core::LayoutKind::Freeform);
  // Counts in the saved list, where 2 is Term. With Gamma left out Term becomes the second session
  // source, so the focus must land on `sources[1]`; using the saved index directly would run past
  // the two sources.
  c.focusIndex = 2;
  save({c});
  listing->put(11, "Term", "org.example.Term", "build - Term");
  // The application id differs from the saved one in letter case and the title starts with another
  // word, yet this window still has to match the Editor source.
  listing->put(12, "Editor", "ORG.example.editor", "draft - Editor");
  auto started = start_combo_core(env, "work");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->status, core::SessionStatus::Paused);
  EXPECT_EQ(source_windows(), (std::vector<std::uint64_t>{12, 11}));
  const auto s = session();
  EXPECT_EQ(s.layout, core::LayoutKind::Freeform);
  EXPECT_EQ(s.focus, s.sources[1].id);
  ASSERT_EQ(s.sources[0].blurRegions.size(), 1u);
  EXPECT_EQ(s.sources[0].blurRegions[0].style, core::BlurStyle::SolidFill);
  EXPECT_EQ(s.sources[1].wholeBlur, core::BlurStyle::Blur);
  ASSERT_EQ(s.freeform.size(), 2u);
  // The result of the search is dereferenced at once, so the id must be in the freeform list. The
  // size check before it stops the test if the list does not have two entries.
  const auto cell = [&](std::uint32_t id) {
    return std::find_if(s.freeform.begin(), s.freeform.end(), [&](const auto& p) { return p.source == id; })->rect;
  };
  EXPECT_EQ(cell(s.sources[0].id), core::normalize_freeform_rect({0.5f, 0.5f, 0.9f, 0.4f}));
  EXPECT_GT(cell(s.sources[1].id).w, 0.0f);  // seeded from its cell
  EXPECT_EQ(toasts(), (std::vector<std::string>{"warn: Started \"Work\" with 2 of 3 windows. Not found: Gamma."}));
  std::lock_guard lock(mutex);
  // One event for the feature and one for each window that started: 1 + 2 = 3. Gamma adds none.
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_EQ(usage[0], analytics::UsageEvent(analytics::feature_used(analytics::FeatureName::ComboStarted)));
  EXPECT_EQ(usage[1], analytics::UsageEvent(analytics::WindowAdded{analytics::AddedVia::Combo}));
  EXPECT_EQ(usage[2], usage[1]);
}

TEST_F(ComboStart, TheToastNamesOnlyMissingAppsWithANameAndTellsOfTheSourceLimit) {
  std::vector<core::TemplateSource> seven;
  for (int i = 0; i < 7; ++i) {
    // The titles t0 to t6 differ, so each source has a window of its own, with ids 20 to 26.
    // Nothing is missing, and what keeps the seventh out is the limit alone.
    seven.push_back(source("Term", "org.example.Term", "t" + std::to_string(i)));
    listing->put(20 + i, "Term", "org.example.Term", "t" + std::to_string(i));
  }
  // Both combos are saved in one go, and the second has a missing source with an empty application
  // name. Its toast has to leave out the "Not found" sentence instead of printing an empty name.
  save({combo("seven", seven),
        combo("nameless", {source("Term", "org.example.Term", "t0"), source("", "org.example.Gone", "x")})});
  auto started = start_combo_core(env, "seven");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->sources.size(), 6u);
  // The first combo has to be stopped before the second can start, since an open session that is
  // not a draft refuses a combo. The windows stay listed, so "t0" finds its window again.
  ASSERT_TRUE(stop_session_core(env, false));
  ASSERT_TRUE(start_combo_core(env, "nameless"));
  EXPECT_EQ(toasts(), (std::vector<std::string>{
                          "warn: Started \"Work\" with 6 of 7 windows. Some windows were left out by your source limit.",
                          "warn: Started \"Work\" with 1 of 2 windows."}));
}

// All three refusals carry the same code, so the message is what tells them apart.
TEST_F(ComboStart, RefusalsNameTheirCauseAndChangeNothing) {
  save({combo("work", {source("A", "org.example.A", "a"), source("B", "org.example.B", "b")}), combo("empty", {})});
  listing->put(30, "Other", "org.example.Other", "o");
  struct Case {
    std::string id;
    CommandError error;
  };
  // "WORK" differs from the saved "work" only in case, which shows that ids are compared exactly.
  // The last case has two closed applications, and their names are joined in saved order.
  const std::vector<Case> cases = {
      {"WORK", {ErrorCode::NotFound, "combo WORK not found"}},
      {"empty", {ErrorCode::NotFound, "This combo has no windows to share."}},
      {"work", {ErrorCode::NotFound, "None of this combo's windows are open (A, B)."}},
  };
  for (const auto& c : cases) {
    auto refused = start_combo_core(env, c.id);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.error);
    // Checked after each case, so the next one is known to begin from an idle session too.
    EXPECT_EQ(status(), core::SessionStatus::Idle);
  }
  // Covers the whole loop: not one of the three refusals announced a state change, opened a canvas
  // or recorded usage.
  EXPECT_TRUE(recorded("session_state_changed").empty());
  EXPECT_TRUE(opener->calls().empty());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(usage.empty());
}

TEST_F(ComboStart, ADraftStaysWhenNothingCanStartAndGoesWhenTheComboStarts) {
  save({combo("closed", {source("XTerm", "debian-xterm", "gone")}),
        combo("open", {source("Term", "org.example.Term", "build - Term")})});
  listing->put(40, "Term", "org.example.Term", "build - Term");
  listing->put(41, "Other", "org.example.Other", "o");
  // Called with `false` this leaves a draft on window 41, as the status check after the refusal
  // shows. The test of a shared session passes `true` instead.
  ASSERT_TRUE(start_session_core(env, std::vector<capture::WindowId>{41}, {}, false, std::nullopt));
  auto refused = start_combo_core(env, "closed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "None of this combo's windows are open (XTerm).");
  EXPECT_EQ(status(), core::SessionStatus::Draft);
  // The refused combo must not have touched the draft: it still holds window 41 and nothing else.
  EXPECT_EQ(source_windows(), (std::vector<std::uint64_t>{41}));
  // Created after the refused attempt, so only messages from the second start are counted.
  testing::LogCapture logs;
  auto started = start_combo_core(env, "open");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(logs.matching("combo open replaces the draft").size(), 1u);
  EXPECT_EQ(status(), core::SessionStatus::Paused);
  // Window 41 is gone, so the draft was replaced and not added to.
  EXPECT_EQ(source_windows(), (std::vector<std::uint64_t>{40}));
  // The started combo's focus source is absent (none saved): no focus.
  EXPECT_EQ(session().focus, std::nullopt);
}

TEST_F(ComboStart, ASharedSessionIsNeverReplaced) {
  save({combo("open", {source("Term", "org.example.Term", "build - Term")})});
  listing->put(40, "Term", "org.example.Term", "build - Term");
  listing->put(41, "Other", "org.example.Other", "o");
  set([](core::Settings& s) { s.startWithSharingOff = false; });
  ASSERT_TRUE(start_session_core(env, std::vector<capture::WindowId>{41}, {}, true, std::nullopt));
  // A copy of the whole session, so the comparison after the refusal catches a change in any field
  // that takes part in equality.
  const auto before = session();
  // Read after the session has started, because that start may list windows itself. An equal count
  // later shows that the refusal came before any window was looked up.
  const int listings = listing->listing_count();
  auto refused = start_combo_core(env, "open");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CommandError{ErrorCode::SessionActive, "Brelvano Presenter is already open"}));
  EXPECT_EQ(session(), before);
  EXPECT_EQ(listing->listing_count(), listings);
}

TEST_F(ComboStart, AFocusSourceThatDidNotStartLeavesNoFocus) {
  auto c = combo("work", {source("A", "org.example.A", "a"), source("B", "org.example.B", "b")},
                 core::LayoutKind::FocusFilmstrip);
  // Index 1 is B, which has no window. Only A starts, and the focus must stay empty and not fall
  // to A because it is the one left.
  c.focusIndex = 1;
  save({c});
  listing->put(50, "A", "org.example.A", "a");
  ASSERT_TRUE(start_combo_core(env, "work"));
  EXPECT_EQ(session().focus, std::nullopt);
  // The saved layout is applied even though the focus it was saved with could not be.
  EXPECT_EQ(session().layout, core::LayoutKind::FocusFilmstrip);
}

TEST_F(ComboStart, ASourceGoneBeforeTheArrangementLeavesTheFocusAsItIsAndTheOthersKeepTheirPlace) {
  // The focus is the second source; one of the two sources is gone (its window closed)
  // between the start and the saved arrangement, while the user focused the other.
  struct Case {
    const char* what;
    // Window whose source is removed in the middle of the start. The other fields name the source
    // the user focuses meanwhile and the one expected to have the focus at the end.
    capture::WindowId gone;
    capture::WindowId focused_meanwhile;
    capture::WindowId focus_after;
  };
  // The saved focus is index 1, window 61. In the second case 60 is removed, so 61 moves up to
  // position 0 and must still be found as the saved focus; going by position would miss it.
  const Case cases[] = {
      {"the saved focus source is gone: the focus stays", 61, 60, 60},
      {"the other source is gone: the saved focus source still gets it", 60, 61, 61},
  };
  for (const Case& c : cases) {
    auto saved = combo("work", {source("A", "org.example.A", "a"), source("B", "org.example.B", "b")},
                       core::LayoutKind::FocusFilmstrip);
    saved.focusIndex = 1;
    save({saved});
    // The windows of the round before would otherwise still be listed, and each would appear
    // twice.
    listing->windows.clear();
    listing->put(60, "A", "org.example.A", "a");
    listing->put(61, "B", "org.example.B", "b");
    bool closed = false;
    // The usage event serves as the hook between the start and the saved arrangement, which lets
    // the test change the session at that moment without a second thread.
    env.track_usage_event = [&](analytics::UsageEvent) {
      // Several events are recorded for one start, but the change may run only once: on a second
      // run the removed source could no longer be found.
      if (std::exchange(closed, true)) return;
      std::lock_guard lock(state->session->lock);
      auto& session = state->session->value;
      // Needs a source with that window to be present, so both lookups are made before the removal
      // takes effect.
      const auto id_of = [&](capture::WindowId window) {
        return std::find_if(session.sources.begin(), session.sources.end(),
                            [&](const auto& s) { return s.window == window; })
            ->id;
      };
      session.focus = id_of(c.focused_meanwhile);
      // A failure here leaves only the lambda, and `closed` is already true by then. The source
      // count checked further down shows whether the removal worked.
      ASSERT_TRUE(core::remove_session_source(session, id_of(c.gone)));
    };
    ASSERT_TRUE(start_combo_core(env, "work")) << c.what;
    // Without this check a start that never called the hook would show up only as a confusing
    // source count.
    ASSERT_TRUE(closed) << c.what;
    const auto s = session();
    ASSERT_EQ(s.sources.size(), 1u) << c.what;
    EXPECT_EQ(s.sources[0].window, c.focus_after) << c.what;
    EXPECT_EQ(s.focus, s.sources[0].id) << c.what;
    EXPECT_EQ(s.layout, core::LayoutKind::FocusFilmstrip) << c.what;
    // Ends the session so that the next case starts a new one instead of being refused.
    ASSERT_TRUE(stop_session_core(env, false)) << c.what;
  }
}

// ---- Availability, through the dispatcher as Studio asks

class ComboAvailability : public ::testing::Test {
 protected:
  // The dispatcher needs only the state here, so no session environment is built and no test
  // pattern windows are added.
  void SetUp() override {
    state = std::make_shared<AppState>(listing, std::vector<capture::WindowInfo>{}, folder.path(),
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
    host.state = state;
  }
  void save(std::vector<core::SessionTemplate> combos) {
    std::lock_guard lock(state->storage.lock);
    ASSERT_TRUE(save_combos(folder.path(), combos, {}));
  }
  json availability() {
    const auto answer = testing::call(host, "get_combo_availability", json::object());
    EXPECT_TRUE(answer.ok) << answer.text;
    // Kept beside the parsed value because the parsed object sorts its keys by name. The order in
    // which the members were sent can only be seen in the text.
    text = answer.text;
    return json::parse(answer.text);
  }
  std::string text;  // the last reply as sent

  testing::TempFolder folder;
  std::shared_ptr<ListingBackend> listing = std::make_shared<ListingBackend>();
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
};

TEST_F(ComboAvailability, NoCombosAnswersAnEmptyListWithoutListing) {
  EXPECT_EQ(availability(), json::array());
  // With nothing to match, the reply must come without asking the backend for windows.
  EXPECT_EQ(listing->listing_count(), 0);
}

TEST_F(ComboAvailability, EachComboIsMatchedOnItsOwnOverOneListing) {
  // A source without an application id, with no window of that name listed, so it is reported as
  // neither matched nor running.
  auto anonymous = source("Loose", std::nullopt, "l");
  save({combo("pair", {source("Editor", "org.example.Editor", "one - Editor"),
                       source("Editor", "org.example.Editor", "two - Editor"),
                       source("Editor", "org.example.Editor", "three - Editor"), source("Gone", "org.example.Gone", "g")}),
        combo("shared", {source("Editor", "org.example.Editor", "two - Editor"), anonymous})});
  // Listed in the opposite order to the saved titles. Handing out windows in listing order would
  // give 60 to the first source, whereas the title has to give it 61.
  listing->put(60, "Editor", "org.example.Editor", "two - Editor");
  listing->put(61, "Editor", "org.example.Editor", "one - Editor");
  const auto report = availability();
  // Two combos were answered from a single listing, so both are judged against the same set of
  // windows.
  EXPECT_EQ(listing->listing_count(), 1);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["id"], "pair");
  const auto& pair = report[0]["sources"];
  // Two windows of one application, each to the source whose title it has.
  EXPECT_EQ(pair[0]["matched"], 61);
  EXPECT_EQ(pair[1]["matched"], 60);
  // Its application runs, but both its windows are taken.
  EXPECT_EQ(pair[2]["matched"], nullptr);
  EXPECT_EQ(pair[2]["running"], true);
  EXPECT_EQ(pair[3]["matched"], nullptr);
  EXPECT_EQ(pair[3]["running"], false);
  EXPECT_EQ(pair[0]["running"], true);
  // The window both combos have is matched in both.
  EXPECT_EQ(report[1]["sources"][0]["matched"], 60);
  // Compares the raw reply to pin down the order of the members and that absent values are written
  // as null and not left out.
  EXPECT_NE(text.find(R"({"app":{"bundleId":null,"exePath":null,"appName":"Loose"},"title":"l","matched":null,)"
                      R"("running":false}]})"),
            std::string::npos)
      << text;
  // The listing became the remembered one.
  std::lock_guard lock(state->runtime.lock);
  EXPECT_EQ(state->runtime.value.last_windows.size(), 2u);
}

TEST_F(ComboAvailability, AListingFailureIsTheReply) {
  save({combo("one", {source("A", "org.example.A", "a")})});
  {
    // The inner block releases the lock before the call below. `list_windows` takes the same
    // mutex, so holding it any longer would block the test for good.
    std::lock_guard lock(listing->mutex);
    listing->failure = capture::CaptureError::backend("the X server went away");
  }
  const auto answer = testing::call(host, "get_combo_availability", json::object());
  EXPECT_FALSE(answer.ok);
  // Built with the conversion that other capture errors go through, so the test checks that the
  // failure is passed on and does not fix its wording.
  const auto expected = capture_error_to_command_error(capture::CaptureError::backend("the X server went away"));
  EXPECT_EQ(answer.code(), std::string(error_code_name(expected.code)));
  EXPECT_EQ(answer.message(), expected.message);
}

}  // namespace
}  // namespace brelvano::app
