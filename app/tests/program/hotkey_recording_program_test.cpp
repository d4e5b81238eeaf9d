// Studio's hot-key recorder in the real program, with the keys pressed on the X server as a
// person presses them (xdotool), not sent to the page: while it records, the program's own
// keys reach it and run nothing; once it stops, however it stops (Escape, a reload of the
// page, Studio closing), they are the program's again.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

const std::string kLetGo = "hotkeys: let go while a shortcut is recorded";
const std::string kTakenAgain = "hotkeys: taken again";
const std::string kUndoRan = "hotkey control+alt+KeyZ: Undo";

// Page script: opens the settings' shortcuts when they are not shown, then clicks the
// recorder of "Clear all ink" (an upper bound on the wait, never a duration).
const std::string kRecordClearInk = R"(
  const end = Date.now() + 20000;
  const step = () => {
    const button = document.querySelector('[data-hotkey=clearInk] .recorder-btn');
    if (button) { button.focus(); button.click(); done('clicked'); return; }
    const entry = document.querySelector('[data-section-entry=shortcuts]');
    const rail = document.querySelector('[data-rail=settings]');
    if (entry && !entry.dataset.testClicked) { entry.dataset.testClicked = '1'; entry.click(); }
    else if (!entry && rail && !rail.dataset.testClicked) { rail.dataset.testClicked = '1'; rail.click(); }
    if (Date.now() > end) done('missing the recorder');
    else setTimeout(step, 50);
  };
  step();
)";

json recorder_page(const DrivenProgram& program, const std::string& script) {
  return program.studio().run("const r = document.querySelector('[data-hotkey=clearInk]'); done(" + script + ");");
}
bool clear_ink_recording(const DrivenProgram& program) {
  return recorder_page(program, "r?.querySelector('.recorder-btn')?.getAttribute('aria-pressed') ?? null") == "true";
}
json clear_ink_status(const DrivenProgram& program) {
  return recorder_page(program, "r?.querySelector('[data-recorder-status]')?.textContent ?? null");
}
json stored_settings(const DrivenProgram& program) {
  std::ifstream file(program.folder() / "config" / "com.tivrelund.brelvano" / "settings.json");
  return json::parse(file, nullptr, false);
}
void press_keys(const std::string& keys) { (void)run_command("xdotool key " + keys); }

class HotkeyRecordingProgram : public OnOpenbox {
 protected:
  // With Studio focused, starts recording Clear all ink's key and waits until the program
  // has let go of its keys for the `times`th time.
  static void start_recording(const DrivenProgram& program, std::size_t times) {
    const auto studio = find_window_by_name("^Brelvano Studio$");
    ASSERT_TRUE(studio);
    activate(*studio);
    ASSERT_EQ(program.studio().run(kRecordClearInk), "clicked");
    ASSERT_TRUE(eventually([&] { return clear_ink_recording(program); })) << "the recorder is not recording";
    ASSERT_TRUE(eventually([&] { return program.log_count(kLetGo) == times; })) << program.log();
  }
  // Waits until the recording has ended for the `times`th time, then presses Ctrl+Alt+Z in
  // the xterm: Undo runs, for the `undos`th time.
  static void undo_runs_again(const DrivenProgram& program, const Xterm& term, std::size_t times,
                              std::size_t undos) {
    ASSERT_TRUE(eventually([&] { return program.log_count(kTakenAgain) == times; })) << program.log();
    activate(term.window());
    press_keys("ctrl+alt+z");
    ASSERT_TRUE(eventually([&] { return program.log_count(kUndoRan) == undos; })) << program.log();
  }
};

TEST_F(HotkeyRecordingProgram, TheProgramsOwnKeysReachTheRecorderAndAreTheProgramsAgainHoweverItStops) {
  Xterm term("red", "recording - Term", 100, 1300);
  ASSERT_TRUE(term.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_EQ(program.failure(), "");
  ASSERT_TRUE(past_onboarding(program));
  ASSERT_TRUE(program.wait_log("hotkeys: 13 registered")) << program.log();
  activate(term.window());
  press_keys("ctrl+alt+z");
  ASSERT_TRUE(program.wait_log(kUndoRan)) << program.log();

  // Recording, Undo's key is refused as taken, and recording goes on; nothing ran or changed.
  const auto settings_before = stored_settings(program);
  start_recording(program, 1);
  press_keys("ctrl+alt+z");
  EXPECT_TRUE(eventually([&] { return clear_ink_status(program) == "Ctrl+Alt+Z is already used"; }))
      << clear_ink_status(program).dump();
  EXPECT_TRUE(clear_ink_recording(program));
  EXPECT_EQ(program.log_count(kUndoRan), 1u) << program.log();
  EXPECT_EQ(program.log_count(kTakenAgain), 0u);
  EXPECT_EQ(stored_settings(program), settings_before);

  // Escape ends the recording.
  press_keys("Escape");
  ASSERT_TRUE(eventually([&] { return !clear_ink_recording(program); }));
  undo_runs_again(program, term, 1, 2);

  // A reload of the page ends it without a word from the recorder.
  start_recording(program, 2);
  program.studio().run("location.reload(); done(1);");
  undo_runs_again(program, term, 2, 3);
  ASSERT_TRUE(eventually([&] {
    const auto ready = program.studio().run("done(document.readyState === 'complete' && !!window.__BRELVANO_IPC__);");
    return ready.is_boolean() && ready.get<bool>();
  }));

  // So does closing Studio, as the window manager's close button asks.
  start_recording(program, 3);
  (void)run_command("wmctrl -c 'Brelvano Studio'");
  ASSERT_TRUE(program.wait_log("Brelvano Studio closed: running in the menu bar")) << program.log();
  undo_runs_again(program, term, 3, 4);
  EXPECT_EQ(program.log_count(kLetGo), 3u);
}

}  // namespace
}  // namespace brelvano::app
