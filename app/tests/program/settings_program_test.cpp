// Studio's settings page in the real program, changed as a person changes it, by clicks and
// key presses on the page: what each change leaves in the settings folder and the autostart
// folder, and what the page then shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

// Page script: waits for a selector (an upper bound, never a duration) and clicks it; the
// answer is "clicked" or what was missing.
const std::string kClickWhenShown = R"(
  const click = (sel, then) => {
    const end = Date.now() + 20000;
    const tick = () => {
      const el = document.querySelector(sel);
      if (el) { el.focus(); el.click(); then(); }
      else if (Date.now() > end) done('missing ' + sel);
      else setTimeout(tick, 50);
    };
    tick();
  };
)";

// Builds one nested script from the list, wrapping from the last selector to the first, so the
// first ends up outermost and each wait starts only after the click before it. {"A", "B"} becomes
// click("A", () => { click("B", () => { done('clicked'); }); }); and an empty list answers
// "clicked" at once.
json click(const DrivenProgram& program, const std::vector<std::string>& selectors) {
  std::string chain = "done('clicked');";
  for (auto it = selectors.rbegin(); it != selectors.rend(); ++it) {
    // Dumping the selector as JSON makes it a quoted, escaped script string, so a selector that
    // itself holds quotes, such as [data-app="x"], stays intact.
    chain = "click(" + json(*it).dump() + ", () => { " + chain + " });";
  }
  return program.studio().run(kClickWhenShown + chain);
}

// Reads the file afresh on each call, which lets the tests poll it while the program writes.
json settings_file(const DrivenProgram& program) {
  std::ifstream in(program.folder() / "config" / "com.tivrelund.brelvano" / "settings.json");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, text that is not JSON, including the empty text of a file that could not
  // be opened, comes back as a discarded value.
  return json::parse(text.str(), nullptr, false);
}

// Reads once, without waiting. A selector that matches nothing gives null, which equals no
// expected string.
json page_text(const DrivenProgram& program, const std::string& selector) {
  return program.studio().run("done(document.querySelector(" + json(selector).dump() + ")?.textContent ?? null);");
}

class SettingsProgram : public OnOpenbox {};

TEST_F(SettingsProgram, LaunchAtLoginWritesAndRemovesTheAutostartFileAndFrameRateReachesSettingsJson) {
  DrivenProgram program({});
  ASSERT_EQ(program.failure(), "");
  ASSERT_TRUE(past_onboarding(program));
  const auto autostart = program.folder() / "config" / "autostart" / "com.tivrelund.brelvano.desktop";
  // Absent before the first click, so its later presence comes from the change made here.
  ASSERT_FALSE(std::filesystem::exists(autostart));

  ASSERT_EQ(click(program, {"[data-rail=settings]", "[data-section-entry=general]", "#setting-launchAtLogin"}), "clicked");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(autostart); }, kProgramWait)) << program.log();
  EXPECT_TRUE(eventually([&] { return settings_file(program).value("launchAtLogin", false); }, kProgramWait));
  // The general section is still open, so the toggle alone is clicked. Both waits for the "on"
  // state come first, or this click could undo it before it was seen.
  ASSERT_EQ(click(program, {"#setting-launchAtLogin"}), "clicked");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(autostart); }, kProgramWait)) << program.log();

  ASSERT_EQ(click(program, {"[data-section-entry=presenter]"}), "clicked");
  // Setting a select's value from script fires no event, so the change event is sent by hand,
  // bubbling so that listeners higher in the page hear it too.
  const auto chosen = program.studio().run(R"(
    const select = document.querySelector('#setting-frameRate');
    select.value = '60';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    done(select.value);)");
  // A select given a value that none of its options has reads back as an empty string, so this
  // also proves that 60 is on offer.
  ASSERT_EQ(chosen, "60");
  // The page deals in the string "60"; the file must hold the number.
  EXPECT_TRUE(eventually([&] { return settings_file(program).value("frameRate", 0) == 60; }, kProgramWait))
      << settings_file(program).dump();
}

TEST_F(SettingsProgram, HidingAnOpenXtermAddsItsAppIdToHiddenApps) {
  Xterm xterm("red", "brelvano-settings-hide", 200, 900);
  ASSERT_TRUE(xterm.ok());
  DrivenProgram program({});
  ASSERT_EQ(program.failure(), "");
  ASSERT_TRUE(past_onboarding(program));
  std::string app_id;
  ASSERT_TRUE(eventually([&] {
    // Polls until the window is listed with a string app id; until then app_id stays empty and the
    // wait goes on.
    for (const auto& w : program.call("list_windows", {{"includeTestPatterns", false}})) {
      if (w.value("id", 0UL) == xterm.window() && w["appId"].is_string()) app_id = w["appId"];
    }
    return !app_id.empty();
  }, kProgramWait)) << "the xterm is not listed with an app id";

  const auto line = "[data-app=" + json(app_id).dump() + "]";
  // Ending the chain on the app's own line waits for it to appear, which the single read below
  // relies on.
  ASSERT_EQ(click(program, {"[data-rail=settings]", "[data-section-entry=hidden]", line}), "clicked");
  // The button is picked by position, so its label is checked before it is clicked.
  ASSERT_EQ(page_text(program, line + " button:last-child"), "Hide");
  ASSERT_EQ(click(program, {line + " button:last-child"}), "clicked");
  EXPECT_TRUE(eventually([&] {
    const auto hidden = settings_file(program).value("hiddenApps", json::array());
    return std::find(hidden.begin(), hidden.end(), json(app_id)) != hidden.end();
  }, kProgramWait)) << settings_file(program).dump();
  EXPECT_TRUE(eventually([&] { return page_text(program, line + " [data-reason]") == "Hidden: you hid it"; }, kProgramWait))
      << page_text(program, line).dump();
}

TEST_F(SettingsProgram, CtrlAltNRecordedForNextLayoutIsSavedAndThenMovesTheLiveSessionToTheNextLayout) {
  Xterm left("red", "left - Term", 100, 1300);
  Xterm right("blue", "right - Term", 900, 1300);
  ASSERT_TRUE(left.ok() && right.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_EQ(program.failure(), "");
  ASSERT_TRUE(past_onboarding(program));
  ASSERT_TRUE(program.wait_log("hotkeys: 13 registered")) << program.log();
  // Exactly one registration so far is the baseline: a count of two later means the keys were
  // registered again after the change.
  ASSERT_EQ(program.log_count("hotkeys: 13 registered"), 1u) << program.log();
  ASSERT_EQ(click(program, {"[data-rail=settings]", "[data-section-entry=shortcuts]", "[data-hotkey=nextLayout] button"}),
            "clicked");
  // The keys pressed on the X server, as a person presses them, into Studio's window, while
  // the recorder has the focus and records.
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  // xdotool sends the keys to the focused X window, so Studio must have the focus, and the next
  // check confirms the recorder kept it inside the page.
  activate(*studio);
  ASSERT_EQ(program.studio().run("done(document.activeElement?.closest('[data-hotkey]')?.dataset.hotkey ?? null);"),
            "nextLayout");
  ASSERT_TRUE(eventually([&] {
    return program.studio().run("done(document.activeElement?.getAttribute('aria-pressed') ?? null);") == "true";
  })) << "the recorder is not recording";
  (void)run_command("xdotool key --clearmodifiers ctrl+alt+n");
  EXPECT_TRUE(eventually([&] {
    return settings_file(program).value("hotkeys", json::object()).value("nextLayout", "") == "Ctrl+Alt+N";
  }, kProgramWait)) << settings_file(program).dump();
  // Recording one shortcut must leave the others in the file as they were.
  const auto others = settings_file(program)["hotkeys"];
  EXPECT_EQ(others.value("undo", ""), "Ctrl+Alt+Z");
  EXPECT_EQ(others["focusSource"].size(), 6u);
  EXPECT_EQ(page_text(program, "[data-hotkey=nextLayout] button"), "Ctrl+Alt+N");
  // The saved keys are grabbed again, the new one in place of the old.
  ASSERT_TRUE(eventually([&] { return program.log_count("hotkeys: 13 registered") == 2; })) << program.log();

  // Live, with another client's window in front: the new keys move the session on.
  const auto a = program.listed_window(left.title());
  const auto b = program.listed_window(right.title());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(program.go_live(json::array({*a, *b}).dump()).starts_with("ok ")) << program.log();
  ASSERT_TRUE(program.presenter({1280, 720}));
  // The starting layout is pinned so that focusFilmstrip below can only be the result of a move.
  ASSERT_EQ(program.session_state()["layout"], "autoGrid");
  // With an xterm focused, the key press can reach the program only through its grab, not through
  // Studio's page.
  activate(left.window());
  (void)run_command("xdotool key ctrl+alt+n");
  EXPECT_TRUE(eventually([&] { return program.session_state()["layout"] == "focusFilmstrip"; })) << program.log();
  EXPECT_TRUE(program.wait_log("hotkey control+alt+KeyN: NextLayout")) << program.log();
  // Nothing was logged for this combination in the whole run, so the layout moved on the recorded
  // keys alone.
  EXPECT_EQ(program.log_count("hotkey control+alt+BracketRight"), 0u);
}

}  // namespace
}  // namespace brelvano::app
