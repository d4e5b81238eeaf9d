/*
 * Checks the tray menu from its pure text rules up to a menu installed in a shell. The first tests
 * turn capture, call and session values into entry texts and parse item ids. The next apply those
 * texts to a FakeIndicator, which logs what it is told, and send clicks to recorded actions. The
 * TrayInstall tests join both ends: a refresh posts work to the GLib main loop, which reads the
 * managed state and updates the fake. Those tests must therefore run the loop before they look at
 * the fake's log.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../runtime/tray/tray_menu.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/call/call_runtime.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using core::CaptureMode;
using core::SessionStatus;
using platform::TrayMenuEntry;
using std::chrono::nanoseconds;

// A menu without widgets that records what is done to it, in order.
class FakeIndicator final : public platform::TrayIndicator {
 public:
  // Logs the call as one line, such as "status text On a call", so a test can compare texts and
  // their order together. It reports success without condition, as the other two setters do.
  platform::Result<> set_text(std::string_view id, std::string_view text) override {
    calls.push_back(std::string(id) + " text " + std::string(text));
    return {};
  }
  platform::Result<> set_enabled(std::string_view id, bool enabled) override {
    calls.push_back(std::string(id) + (enabled ? " on" : " off"));
    return {};
  }
  // The span only borrows the entries, so they are copied for later comparison. The log line holds
  // just their number, for instance "front refill 1"; tests check the contents through submenu.
  platform::Result<> set_submenu_entries(std::string_view id, std::span<const TrayMenuEntry> entries) override {
    ++refills;
    submenu.assign(entries.begin(), entries.end());
    calls.push_back(std::string(id) + " refill " + std::to_string(entries.size()));
    return {};
  }
  std::vector<std::string> calls;
  std::vector<TrayMenuEntry> submenu;
  // Counted apart from calls, so that a test may clear the log and still know how often the
  // submenu was rebuilt.
  int refills = 0;
};

// The capturable state with neither optional value set, which gives the "Visible in screenshots"
// texts.
CaptureState visible() { return CaptureState{CaptureMode::Automatic, true, std::nullopt, std::nullopt}; }

// Compares ids, texts, enabled flags and order in one go. Only "open" and "quit" start enabled;
// the other items wait for a refresh to enable them. The submenu starts with the disabled
// "front:none" placeholder instead of being empty.
TEST(TrayMenuTable, TheElevenEntriesAsBuiltBeforeTheFirstRefresh) {
  const auto entries = tray_menu_entries(screenshot_menu_texts(visible()));
  using Kind = TrayMenuEntry::Kind;
  const std::vector<TrayMenuEntry> want{
      TrayMenuEntry::item("open", "Open Brelvano Studio", true),
      TrayMenuEntry::separator(),
      TrayMenuEntry::item("status", "No call detected", false),
      TrayMenuEntry::item("sharing", "Go Live", false),
      TrayMenuEntry::item("remote", "Show remote", false),
      TrayMenuEntry::submenu("front", "Bring to front", false,
                             {TrayMenuEntry::item("front:none", "No shared windows", false)}),
      TrayMenuEntry::separator(),
      TrayMenuEntry::item("shotsStatus", "Visible in screenshots", false),
      TrayMenuEntry::item("screenshots", "Allow screenshots for 5 minutes", false),
      TrayMenuEntry::separator(),
      TrayMenuEntry::item("quit", "Quit Brelvano", true),
  };
  EXPECT_EQ(entries, want);
  // Index 5 counts the separator at index 1, so moving an entry above the submenu also breaks this
  // line.
  EXPECT_EQ(entries[5].kind, Kind::Submenu);
}

// The whole table, on states the decision rule gives where hiding is possible, and the one
// state this platform ever gives: nothing is ever said to be hidden.
TEST(TrayMenuTable, ScreenshotRowsFollowTheCaptureState) {
  // The value is arbitrary: only the distance between it and the time of the reading matters.
  const auto deadline = nanoseconds(std::chrono::seconds(1000));
  struct Row {
    CaptureMode mode;
    bool in_call;
    bool presenting;
    std::optional<nanoseconds> now;  // with an allowance: this far before its end
    ScreenshotMenuTexts want;
  };
  const std::string allow = "Allow screenshots for 5 minutes";
  // Minutes left are rounded up: 61 seconds read as 2 min, while 60 seconds and 1 second both read
  // as 1 min. A running allowance wins over the Always mode and over a call. Without one, a call
  // is named before presenting when both hold, and Never stays visible even with both.
  const Row rows[] = {
      {CaptureMode::Always, false, false, nanoseconds(std::chrono::seconds(61)),
       {"Screenshots allowed, 2 min left", "Hide again now", true}},
      {CaptureMode::Always, false, false, nanoseconds(std::chrono::seconds(60)),
       {"Screenshots allowed, 1 min left", "Hide again now", true}},
      {CaptureMode::Automatic, true, false, nanoseconds(std::chrono::seconds(1)),
       {"Screenshots allowed, 1 min left", "Hide again now", true}},
      {CaptureMode::Always, false, false, std::nullopt, {"Hidden from screenshots", allow, true}},
      {CaptureMode::Automatic, true, true, std::nullopt, {"Hidden from screenshots during this call", allow, true}},
      {CaptureMode::Automatic, false, true, std::nullopt, {"Hidden from screenshots while you present", allow, true}},
      {CaptureMode::Automatic, false, false, std::nullopt, {"Visible in screenshots", allow, false}},
      {CaptureMode::Never, true, true, std::nullopt, {"Visible in screenshots", allow, false}},
  };
  for (const auto& row : rows) {
    // The allowance's end is set only in rows that have a time left, so the other rows test the
    // mode, call and presenting flags alone.
    const CaptureExclusionFields fields{row.mode, row.in_call, row.presenting,
                                        row.now ? std::optional(deadline) : std::nullopt};
    // With 61 seconds left the reading is taken at 1000 - 61 = 939 seconds. Rows without an
    // allowance use the deadline itself.
    const auto at = row.now ? deadline - *row.now : deadline;
    // The last argument says whether windows can be hidden here. With true the row's own texts are
    // wanted; with false the same fields must give the visible texts.
    EXPECT_EQ(screenshot_menu_texts(compute_capture_state(fields, at, true)), row.want) << row.want.status;
    // On X11, every mode, call and Presenter: visible, and nothing to allow.
    EXPECT_EQ(screenshot_menu_texts(compute_capture_state(fields, at, false)),
              (ScreenshotMenuTexts{"Visible in screenshots", allow, false}));
  }
  // The program's own capture_exclusion() must give the same texts as the readings made with false
  // above.
  EXPECT_EQ(screenshot_menu_texts(capture_exclusion().read()), (ScreenshotMenuTexts{"Visible in screenshots", allow, false}));
}

// The in-call flag decides first: the last case has an app name but no call, so no call is shown.
// During a call a name of white space counts as no name, which avoids a line with a gap in it.
TEST(TrayMenuTable, CallStatusLine) {
  EXPECT_EQ(call_status_text(CallState{}), "No call detected");
  EXPECT_EQ(call_status_text(CallState{std::nullopt, true, CallSource::Mic, false}), "On a call");
  EXPECT_EQ(call_status_text(CallState{DetectedApp{"Zoom", std::nullopt, std::nullopt}, true, CallSource::Both, true}),
            "On a Zoom call");
  EXPECT_EQ(call_status_text(CallState{DetectedApp{"  ", std::nullopt, std::nullopt}, true, CallSource::Window, false}),
            "On a call");
  EXPECT_EQ(call_status_text(CallState{DetectedApp{"Zoom", std::nullopt, std::nullopt}, false, std::nullopt, false}),
            "No call detected");
}

// A title may have 40 characters. One with 41 is cut to 39 plus the ellipsis, so the result is
// again 40 long; the app name and colon are not counted.
TEST(TrayMenuTable, FrontEntryTexts) {
  const std::string forty(40, 't');
  const std::string forty_one(41, 'u');
  struct Row {
    std::string app;
    std::string title;
    std::string want;
  };
  // Both parts are trimmed before they are judged. A blank app name becomes "Window", and a blank
  // title drops the colon too. In the row with spaces before "bbbb", the first 39 of 43 characters
  // are 30 letters and 9 spaces, and trimming leaves the 30 letters before the ellipsis.
  const Row rows[] = {
      {"xterm", forty_one, "xterm: " + std::string(39, 'u') + "…"},
      {"xterm", forty, "xterm: " + forty},
      {"  xterm ", "  notes  ", "xterm: notes"},
      {"", "notes", "Window: notes"},
      {" \t", "notes", "Window: notes"},
      {"xterm", "  ", "xterm"},
      {"", "", "Window"},
      // The cut keeps 39 characters, then drops the white space it ends on.
      {"xterm", std::string(30, 'a') + "         bbbb", "xterm: " + std::string(30, 'a') + "…"},
      // Characters, not bytes: 41 two-byte letters.
      {"é", [] {
         // In UTF-8 these 41 letters take 82 bytes. A cut after 39 bytes would split the twentieth
         // letter and leave invalid text.
         std::string s;
         for (int i = 0; i < 41; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s = "é: ";
         for (int i = 0; i < 39; ++i) s += "é";
         return s + "…";
       }()},
  };
  for (const auto& row : rows) {
    // The id is built from the source's number alone, so it stays "front:7" whatever the app and
    // title hold.
    const auto entry = front_entry(FrontSource{7, row.app, row.title});
    EXPECT_EQ(entry.text, row.want) << row.app << "|" << row.title;
    EXPECT_EQ(entry.id, "front:7");
  }
}

// The number must fit 32 unsigned bits: 4294967295 is accepted, and 4294967296 is refused instead
// of wrapping to 0. One plus sign may come first, but a minus, a second plus, spaces, hex digits
// or a missing number give no id. The "front:" prefix must match exactly, so "frontal:7" fails.
TEST(TrayMenuTable, FrontIdsParseAsUnsignedDecimalWithOnePlus) {
  const std::pair<const char*, std::optional<std::uint32_t>> rows[] = {
      {"front:7", 7u},          {"front:+7", 7u},         {"front:0", 0u},
      {"front:4294967295", 4294967295u},                  {"front:-7", std::nullopt},
      {"front:", std::nullopt}, {"front:+", std::nullopt}, {"front:99999999999", std::nullopt},
      {"front:4294967296", std::nullopt},                 {"front:none", std::nullopt},
      {"front:++7", std::nullopt}, {"front: 7", std::nullopt}, {"front:7 ", std::nullopt},
      {"front:0x7", std::nullopt}, {"frontal:7", std::nullopt}, {"7", std::nullopt},
  };
  for (const auto& [id, want] : rows) EXPECT_EQ(parse_front_id(id), want) << id;
}

// The sharing item names what a click would do, so a live session reads "Pause" and a paused one
// "Go Live". A draft can already list its windows and go live, but its remote item stays disabled
// until the session is live or paused.
TEST(TrayMenuTable, SharingRemoteAndFrontFollowTheSession) {
  const std::vector<FrontSource> sources{{3, "xterm", "red"}, {4, "Firefox", ""}};
  struct Row {
    std::optional<SessionStatus> status;
    const char* sharing;
    bool sharing_enabled;
    bool remote_enabled;
    bool listed;
  };
  const Row rows[] = {
      {std::nullopt, "Go Live", false, false, false},
      {SessionStatus::Idle, "Go Live", false, false, false},
      {SessionStatus::Draft, "Go Live", true, false, true},
      {SessionStatus::Live, "Pause", true, true, true},
      {SessionStatus::Paused, "Go Live", true, true, true},
  };
  for (const auto& row : rows) {
    TrayMenuInputs inputs;
    inputs.status = row.status;
    // Each row gets the same two sources, so an empty front list can only come from the session's
    // status.
    inputs.sources = sources;
    inputs.capture = visible();
    const auto texts = tray_menu_texts(inputs);
    SCOPED_TRACE(row.status ? std::string(core::session_status_name(*row.status)) : "no state");
    EXPECT_EQ(texts.sharing, row.sharing);
    EXPECT_EQ(texts.sharing_enabled, row.sharing_enabled);
    EXPECT_EQ(texts.remote, "Show remote");
    EXPECT_EQ(texts.remote_enabled, row.remote_enabled);
    if (row.listed) {
      // The second source has an empty title, so its entry is the app name without a colon.
      EXPECT_EQ(texts.front, (std::vector<FrontEntry>{{"front:3", "xterm: red"}, {"front:4", "Firefox"}}));
    } else {
      EXPECT_TRUE(texts.front.empty());
    }
  }
  // This session is live but was given no sources, so it also shows that the status alone does not
  // fill the list.
  TrayMenuInputs shown;
  shown.status = SessionStatus::Live;
  shown.remote_shown = true;
  EXPECT_EQ(tray_menu_texts(shown).remote, "Hide remote");
  EXPECT_TRUE(tray_menu_texts(shown).front.empty()) << "a live session without sources lists nothing";
}

TEST(TrayMenuApply, ItemsInTheTablesOrderAndTheSubmenuOnlyWhenItsEntriesChange) {
  TrayMenu menu;
  auto fake = std::make_unique<FakeIndicator>();
  // The menu takes ownership of the fake below. This plain pointer is kept for inspection and is
  // valid only while the menu holds the indicator.
  auto* indicator = fake.get();
  menu.indicator = std::move(fake);
  TrayMenuInputs inputs;
  inputs.status = SessionStatus::Draft;
  inputs.sources = {{3, "xterm", "red"}};
  inputs.capture = visible();
  // The first apply writes each item, since nothing was written before. The submenu is refilled
  // before it is enabled, so it is not opened up with its old entries.
  apply_tray_menu_texts(menu, tray_menu_texts(inputs));
  EXPECT_EQ(indicator->calls, (std::vector<std::string>{
                                  "shotsStatus text Visible in screenshots",
                                  "screenshots text Allow screenshots for 5 minutes",
                                  "screenshots off",
                                  "status text No call detected",
                                  "sharing text Go Live",
                                  "sharing on",
                                  "remote text Show remote",
                                  "remote off",
                                  "front refill 1",
                                  "front on",
                              }));
  EXPECT_EQ(indicator->submenu, std::vector{TrayMenuEntry::item("front:3", "xterm: red", true)});

  // A hundred session changes with the same sources: the submenu is left alone.
  for (int i = 0; i < 100; ++i) {
    // Even rounds are live and odd ones paused, so the sharing text flips between "Pause" and "Go
    // Live" each time while the front list stays equal.
    inputs.status = i % 2 == 0 ? SessionStatus::Live : SessionStatus::Paused;
    apply_tray_menu_texts(menu, tray_menu_texts(inputs));
  }
  // Still the one refill from the first apply. Refilling each time would replace the submenu's
  // entries although nothing in them had changed.
  EXPECT_EQ(indicator->refills, 1);
  EXPECT_EQ(menu.front_rebuilds, 1u);

  // The id remains "front:3" and only the text differs, so the comparison of old and new entries
  // must cover texts as well as ids.
  inputs.sources[0].title = "blue";
  apply_tray_menu_texts(menu, tray_menu_texts(inputs));
  EXPECT_EQ(indicator->refills, 2);
  EXPECT_EQ(indicator->submenu, std::vector{TrayMenuEntry::item("front:3", "xterm: blue", true)});

  // An idle session lists nothing, so the submenu falls back to its disabled placeholder.
  inputs.status = SessionStatus::Idle;
  indicator->calls.clear();
  apply_tray_menu_texts(menu, tray_menu_texts(inputs));
  EXPECT_EQ(indicator->submenu, std::vector{TrayMenuEntry::item("front:none", "No shared windows", false)});
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_GE(indicator->calls.size(), 2u);
  EXPECT_EQ(indicator->calls.back(), "front off");
  // The applied list holds the real entries, not the placeholder. It is empty here, so another
  // idle apply would compare equal.
  EXPECT_TRUE(menu.applied_front.empty());
}

// Each action a click takes, recorded.
struct RecordedActions {
  std::vector<std::string> done;
  std::optional<SessionStatus> status = SessionStatus::Idle;
  // The callbacks capture this, so the recorder must stay in place and outlive the actions it
  // hands out.
  TrayActions actions() {
    TrayActions a;
    a.show_studio = [this] { done.push_back("show"); };
    a.quit = [this] { done.push_back("quit"); };
    a.toggle_remote = [this] { done.push_back("remote"); };
    // The status is asked for through a callback, so the recorder can be given another status
    // before the click without touching the other actions.
    a.session_status = [this] { return status; };
    a.set_sharing = [this](bool live) { done.push_back(live ? "live" : "pause"); };
    a.go_live = [this] { done.push_back("go live"); };
    a.screenshots = [this] { done.push_back("screenshots"); };
    a.bring_to_front = [this](std::uint32_t source) { done.push_back("front " + std::to_string(source)); };
    return a;
  }
};

TEST(TrayClicks, EachIdTakesItsActionAndTheOthersNone) {
  // Malformed front ids, the submenu's own id, the status lines and the empty id must leave the
  // record empty. "sharing" does nothing here because the recorder starts idle.
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"open", {"show"}},
      {"quit", {"quit"}},
      {"remote", {"remote"}},
      {"screenshots", {"screenshots"}},
      {"front:+7", {"front 7"}},
      {"front:3", {"front 3"}},
      {"front:-7", {}},
      {"front:", {}},
      {"front:99999999999", {}},
      {"front:none", {}},
      {"front", {}},
      {"status", {}},
      {"shotsStatus", {}},
      {"", {}},
      {"sharing", {}},  // idle
  };
  for (const auto& [id, want] : rows) {
    RecordedActions recorded;
    dispatch_tray_click(recorded.actions(), id);
    EXPECT_EQ(recorded.done, want) << id;
  }
  // Draft and Paused both show "Go Live", but a click takes different paths: a draft calls
  // go_live, while a paused session calls set_sharing(true). Idle and a missing status take
  // neither.
  const std::pair<std::optional<SessionStatus>, std::vector<std::string>> sharing[] = {
      {SessionStatus::Live, {"pause"}},
      {SessionStatus::Paused, {"live"}},
      {SessionStatus::Draft, {"go live"}},
      {SessionStatus::Idle, {}},
      {std::nullopt, {}},
  };
  for (const auto& [status, want] : sharing) {
    RecordedActions recorded;
    recorded.status = status;
    dispatch_tray_click(recorded.actions(), "sharing");
    EXPECT_EQ(recorded.done, want);
  }
}

TEST(TrayClicks, TheScreenshotItemEndsARunningAllowanceAndOtherwiseGrantsOne) {
  CaptureExclusion excluding(true);
  excluding.set_mode(CaptureMode::Always);
  // The first toggle grants the full five minutes, 5 * 60 = 300 seconds. The second finds that
  // allowance running and ends it instead of extending it.
  EXPECT_EQ(toggle_screenshot_allowance(excluding).allowance_secs_left, 300u);
  EXPECT_EQ(toggle_screenshot_allowance(excluding).allowance_secs_left, std::nullopt);
  // With the allowance gone, the Always mode applies again and the windows are hidden.
  EXPECT_FALSE(excluding.read().capturable);
  // Here nothing is hidden, so there is nothing to allow.
  CaptureExclusion x11(false);
  x11.set_mode(CaptureMode::Always);
  // The mode is still stored as Always, but the state stays capturable and the toggle starts no
  // allowance.
  EXPECT_EQ(toggle_screenshot_allowance(x11), (CaptureState{CaptureMode::Always, true, std::nullopt, std::nullopt}));
}

// Gives each test a shell that manages a fresh AppState over a fake window server. The state and
// the server are also kept here, so a test can change the session or read window activations from
// outside the menu.
class TrayInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = core::new_session(1280, 720);
    server = std::make_shared<capture::FakeWindowServer>();
    state = std::make_shared<AppState>(capture::SharedBackend{}, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       std::chrono::steady_clock::now(), server);
    app = std::make_shared<Shell>(GeneratedContext{});
    // The state is managed before a test installs a menu, as refreshes reach the session through
    // the shell.
    app->manage(state);
  }
  // Builds the menu around a fake status item; the click the program's menu would deliver.
  platform::TrayClick install() {
    platform::TrayClick click;
    // The builder stands in for the one that makes a real status item. It captures locals by
    // reference, which works because click is filled in before install_tray_menu returns.
    const auto done = install_tray_menu(app, [&](std::span<const TrayMenuEntry>, platform::TrayClick on_click) {
      click = std::move(on_click);
      auto fake = std::make_unique<FakeIndicator>();
      // The pointer must be taken before the move, which leaves fake empty.
      installed = fake.get();
      return platform::Result<std::unique_ptr<platform::TrayIndicator>>(std::move(fake));
    });
    EXPECT_TRUE(done.has_value());
    return click;
  }
  // Runs what refreshes posted to the loop.
  static void run_posted() {
    // Passing FALSE makes each iteration return at once when nothing is ready. The twenty rounds
    // with 1 ms pauses, at least 20 ms in all, leave time for work that becomes ready a little
    // later.
    for (int i = 0; i < 20; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::shared_ptr<capture::FakeWindowServer> server;
  std::shared_ptr<AppState> state;
  AppHandle app;
  // Does not own the fake: the installed menu does. It is null until install() runs.
  FakeIndicator* installed = nullptr;  // what install() built
};

TEST_F(TrayInstall, AMenuThatCannotBeBuiltIsTheTraysErrorAndRefreshesFindNothing) {
  const auto failed = install_tray_menu(app, [](std::span<const TrayMenuEntry>, platform::TrayClick) {
    return platform::Result<std::unique_ptr<platform::TrayIndicator>>(
        std::unexpected(platform::PlatformError::os("no status item")));
  });
  // Stops the test here on an unexpected success, since error() may only be read on a failed
  // result.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), StartupErrorKind::tray);
  EXPECT_EQ(failed.error().message(), "OS error: no status item");
  // A failed build must leave no TrayMenu in the shell. Refreshes look for it there and do nothing
  // when it is missing.
  EXPECT_EQ(app->try_state<TrayMenu>(), nullptr);
  refresh_tray_menu(app);  // nothing to update, nothing posted
  run_posted();
}

TEST_F(TrayInstall, TheBuiltMenuIsManagedAndFollowsTheSessionThroughRefreshes) {
  FakeIndicator* indicator = nullptr;
  std::vector<TrayMenuEntry> built;
  platform::TrayClick click;
  // Uses its own builder instead of install(), because the test also checks the entries handed
  // over and that nothing was written before the loop ran.
  const auto done = install_tray_menu(app, [&](std::span<const TrayMenuEntry> entries, platform::TrayClick on_click) {
    built.assign(entries.begin(), entries.end());
    click = std::move(on_click);
    auto fake = std::make_unique<FakeIndicator>();
    indicator = fake.get();
    return platform::Result<std::unique_ptr<platform::TrayIndicator>>(std::move(fake));
  });
  ASSERT_TRUE(done.has_value());
  ASSERT_NE(app->try_state<TrayMenu>(), nullptr);
  EXPECT_EQ(built.size(), 11u);
  EXPECT_TRUE(indicator->calls.empty()) << "the first refresh runs from the loop";
  run_posted();
  // An idle session's front list is empty, and so is the list a new menu counts as applied. They
  // compare equal, so the items are written without a refill.
  EXPECT_EQ(indicator->refills, 0) << "idle: the submenu already holds its one entry";
  ASSERT_FALSE(indicator->calls.empty());

  {
    // The session is changed under its lock, and the block releases it before the refreshes start.
    const std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = SessionStatus::Live;
    core::SessionSource source;
    source.id = 5;
    source.appName = "xterm";
    source.title = "red";
    session.sources.push_back(source);
  }
  // Refreshes from other threads, as the session's events come: only the last reading shows.
  for (int i = 0; i < 100; ++i) {
    // Each thread is joined before the next starts, but the menu is not touched until run_posted()
    // runs the loop on this thread.
    std::thread([this] { refresh_tray_menu(app); }).join();
  }
  run_posted();
  // A hundred refreshes with one new source give a single refill, because the front list changed
  // only once.
  EXPECT_EQ(indicator->refills, 1);
  EXPECT_EQ(indicator->submenu, std::vector{TrayMenuEntry::item("front:5", "xterm: red", true)});
  // Searches from the newest call backwards; reaching rend() means the text was never set.
  const auto sharing = std::find(indicator->calls.rbegin(), indicator->calls.rend(), "sharing text Pause");
  EXPECT_NE(sharing, indicator->calls.rend());

  // A click goes through the program's table: the status line does nothing.
  testing::LogCapture log("debug");
  // The status item has no action, so the debug line is the only trace that the click arrived.
  click("status");
  EXPECT_EQ(log.matching("tray: status chosen").size(), 1u);
}


// The call line reads the call runtime set-up manages: before there is one, the call that is
// not there; then whatever it publishes, as the refresh hands it to the menu.
TEST_F(TrayInstall, TheCallLineFollowsWhatTheCallRuntimePublishes) {
  EXPECT_EQ(read_tray_menu_inputs(app).call, CallState{}) << "no call runtime yet";
  auto runtime = std::make_shared<CallRuntime>();
  ASSERT_TRUE(app->manage(runtime));
  (void)install();
  // Runs the refresh that installing posted, so that it cannot add lines to the log after a row
  // has cleared it.
  run_posted();
  const DetectedApp zoom{"Zoom", std::nullopt, std::nullopt};
  const std::pair<CallState, std::string> rows[] = {
      {CallState{}, "No call detected"},
      {CallState{std::nullopt, true, CallSource::Mic, false}, "On a call"},
      {CallState{zoom, true, CallSource::Both, true}, "On a Zoom call"},
      {CallState{DetectedApp{" ", std::nullopt, std::nullopt}, true, CallSource::Window, false}, "On a call"},
      {CallState{zoom, false, std::nullopt, false}, "No call detected"},
  };
  for (const auto& [published, want] : rows) {
    {
      // The inner block frees the lock before the inputs are read again below.
      const std::scoped_lock lock(runtime->published.lock);
      runtime->published.value = published;
    }
    const auto inputs = read_tray_menu_inputs(app);
    EXPECT_EQ(inputs.call, published) << want;
    EXPECT_EQ(tray_menu_texts(inputs).status, want);
    // Some rows share a text, such as the two "On a call" ones. Clearing the log makes sure the
    // match comes from this row's refresh.
    installed->calls.clear();
    std::thread([this] { refresh_tray_menu(app); }).join();
    run_posted();
    EXPECT_NE(std::ranges::find(installed->calls, "status text " + want), installed->calls.end()) << want;
  }
}

// A Bring-to-front item through the program's own actions: the click reaches the blocking
// pool, and the source's window comes forward on the window server; ids that are not a
// source's number in the item's form reach nothing.
TEST_F(TrayInstall, AFrontItemBringsItsSourcesWindowForwardAndMalformedIdsDoNothing) {
  constexpr capture::WindowId kXterm = 0x800001;
  constexpr capture::WindowId kNotes = 0x800002;
  constexpr capture::WindowId kStranger = 0x900001;
  // The third window belongs to no source of the session. It starts as the active one, so a raised
  // window shows as a change.
  for (auto [window, pid] : {std::pair{kXterm, 40}, std::pair{kNotes, 41}, std::pair{kStranger, 50}}) {
    capture::WindowDescription d;
    d.number = window;
    d.owner_pid = pid;
    d.on_screen = true;
    server->describe(d);
  }
  server->set_active(kStranger);
  {
    const std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = SessionStatus::Draft;
    // Pairs source 7 with the xterm window and source 8 with the notes window, so a mix-up of
    // sources would raise the wrong one.
    for (auto [id, window, name] : {std::tuple{7u, kXterm, "xterm"}, std::tuple{8u, kNotes, "notes"}}) {
      core::SessionSource source;
      source.id = id;
      source.window = window;
      source.appName = name;
      session.sources.push_back(source);
    }
    session.nextSourceId = 8;
  }
  std::vector<std::string> toasts;
  std::mutex toasts_lock;
  // The handler may run on another thread, so it takes a lock. It also refers to locals of this
  // test, which is why it is removed before they go.
  const auto listening = app->listen("toast", [&](const std::string& payload) {
    const std::lock_guard lock(toasts_lock);
    toasts.push_back(payload);
  });
  auto click = install();
  run_posted();
  testing::LogCapture log("debug");
  // The raise happens on another thread after click() returns, so this polls the log every 5 ms
  // for up to 20 seconds. Wanting exactly one line also catches a click handled twice.
  auto raised = [&](const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.matching(line).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return log.matching(line).size() == 1;
  };

  // These clicks are still logged as chosen, which shows they arrived and were dropped for their
  // ids, not lost on the way.
  for (const char* id : {"front:-7", "front:", "front:99999999999", "front:+", "front: 7", "front:none"}) {
    click(id);
    EXPECT_EQ(log.matching(std::string("tray: ") + id + " chosen").size(), 1u) << id;
  }
  // The leading plus is accepted here too, as in the parser. Waiting for the log line comes first,
  // because the active window changes only once the job has run.
  click("front:+8");
  ASSERT_TRUE(raised("bring to front: source 8 (notes)"));
  EXPECT_EQ(server->active_window(), kNotes);
  click("front:+7");
  ASSERT_TRUE(raised("bring to front: source 7 (xterm)"));
  EXPECT_EQ(server->active_window(), kXterm);
  EXPECT_EQ(server->stacking_order().back(), kXterm);
  // Making the stranger window active during set-up is not in this list, so it holds just the two
  // clicks in their order.
  EXPECT_EQ(server->activations, (std::vector<capture::WindowId>{kNotes, kXterm}))
      << "the malformed ids activated nothing";
  // The colon keeps the two kinds of line apart: the successful one reads "bring to front: source
  // 7" and does not match this text.
  EXPECT_TRUE(log.matching("bring to front 7").empty()) << "no failing job";
  app->unlisten(listening);
  const std::lock_guard lock(toasts_lock);
  EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace brelvano::app
