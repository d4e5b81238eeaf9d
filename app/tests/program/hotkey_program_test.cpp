// Global hot keys in the real program, pressed through XTest (xdotool) while another
// client's window has the focus: the start-up registration, the session actions, one firing
// per held press, Caps Lock and Num Lock, a layout switch and a key another client holds.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fstream>
#include <memory>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

// evdev's keycodes, which Xvfb's keyboard has.
constexpr std::uint8_t kKeyR = 27;
constexpr std::uint8_t kKeyBracketLeft = 34;
constexpr std::uint8_t kKeyK = 45;
constexpr std::uint8_t kDigit7 = 16;
constexpr std::uint16_t kControlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// A bare X client holding one key grab on the root window and counting its presses.
class KeyHolder {
 public:
  KeyHolder(std::uint8_t keycode, std::uint16_t modifiers) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const auto cookie = xcb_grab_key_checked(connection_, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    grabbed_ = error == nullptr;
    free(error);
  }
  ~KeyHolder() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  bool grabbed() const { return grabbed_; }
  int presses() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses_;
      free(event);
    }
    return presses_;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  bool grabbed_ = false;
  int presses_ = 0;
};

void press(const std::string& keys) { (void)run_command("xdotool key " + keys); }

// Caps Lock and Num Lock as the server has them now: the modifier state a pointer query
// answers holds the locked modifiers, Num Lock on Mod2 with Xvfb's keyboard.
std::pair<bool, bool> locks_on() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  std::pair<bool, bool> on{false, false};
  if (xcb_connection_has_error(connection) == 0) {
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)) {
      on = {(reply->mask & XCB_MOD_MASK_LOCK) != 0, (reply->mask & XCB_MOD_MASK_2) != 0};
      free(reply);
    }
  }
  xcb_disconnect(connection);
  return on;
}

bool studio_viewable() {
  return !run_command("xdotool search --onlyvisible --name '^Brelvano Studio$' 2>/dev/null").empty();
}

class HotkeyProgram : public OnOpenbox {
 protected:
  void TearDown() override { (void)run_command("setxkbmap us 2>/dev/null"); }

  static void listen_page(const DrivenProgram& program) {
    ASSERT_EQ(program.studio().run("window.__navs = []; window.__toasts = [];"
                                   "window.__BRELVANO_IPC__.listen('ui_navigate', (n) => window.__navs.push(n));"
                                   "window.__BRELVANO_IPC__.listen('toast', (t) => window.__toasts.push(t));"
                                   "done('listening');"),
              "listening");
  }
  static json page(const DrivenProgram& program, const std::string& list) {
    return program.studio().run("done(window." + list + ");");
  }
  // The combos file's hot key of combo `id`, "missing" without that combo.
  static json stored_hotkey(const DrivenProgram& program, const std::string& id) {
    std::ifstream file(program.folder() / "config" / "com.tivrelund.brelvano" / "combos.json");
    const auto combos = json::parse(file, nullptr, false);
    if (!combos.is_array()) return "missing";
    for (const auto& c : combos) {
      if (c.value("id", "") == id) return c.value("hotkey", json());
    }
    return "missing";
  }
  // Presses ctrl+alt+7 with `term` focused and waits for the combo `id` to start a session
  // with the one xterm; stops that session again unless `keep`. The start is over once its
  // poll thread runs (its last step) and the source's stream is live: a stop before that is
  // a stop of a starting session, which ends the start.
  static void start_by_key(const DrivenProgram& program, const Xterm& term, const std::string& id,
                           std::size_t presses_before, bool keep = false) {
    const std::string line = "hotkey control+alt+Digit7: Combo(\"" + id + "\")";
    const auto polls = program.log_count("poll thread started");
    activate(term.window());
    press("ctrl+alt+7");
    ASSERT_TRUE(eventually([&] { return program.log_count(line) == presses_before + 1; })) << program.log();
    ASSERT_TRUE(eventually([&] { return program.log_count("poll thread started") == polls + 1; })) << program.log();
    ASSERT_TRUE(eventually([&] {
      const auto state = program.session_state();
      return state["status"] == "paused" && state["sources"].size() == 1 &&
             state["sources"][0]["title"] == term.title() && state["sources"][0]["status"]["kind"] == "live";
    })) << program.session_state().dump() << program.log();
    EXPECT_EQ(program.log_count("combo hotkey " + id + ": "), 0u) << program.log();
    if (!keep) {
      ASSERT_EQ(program.invoke("stop_session"), "ok null");
    }
  }
};

TEST_F(HotkeyProgram, TheBuiltInKeysDriveTheSessionFromAnotherClientsWindow) {
  Xterm left("red", "left - Term", 100, 1300);
  Xterm right("blue", "right - Term", 900, 1300);
  ASSERT_TRUE(left.ok() && right.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.failure() << program.log();
  ASSERT_TRUE(program.wait_log("hotkeys: 13 registered")) << program.log();
  listen_page(program);

  // Idle: the picker key brings Studio back from the taskbar and opens its picker.
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  (void)run_command("xdotool windowminimize --sync " + std::to_string(*studio) + " 2>/dev/null");
  ASSERT_TRUE(eventually([] { return !studio_viewable(); }));
  // The keyboard focus on a window: with the focus on none the server drops every key,
  // grabbed ones too, and openbox may not have moved it on from Studio yet.
  activate(left.window());
  press("ctrl+alt+s");
  EXPECT_TRUE(eventually(studio_viewable)) << program.log();
  ASSERT_TRUE(eventually([&] { return page(program, "__navs").size() == 1; })) << program.log();
  EXPECT_EQ(page(program, "__navs"), json::array({{{"view", "picker"}}}));

  const auto a = program.listed_window(left.title());
  const auto b = program.listed_window(right.title());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(program.go_live(json::array({*a, *b}).dump()).starts_with("ok ")) << program.log();
  ASSERT_TRUE(program.presenter({1280, 720}));
  activate(left.window());
  const auto sources = program.session_state()["sources"];
  ASSERT_EQ(sources.size(), 2u);
  const auto first = sources[0]["id"];

  // The first source's key boosts it, and pressing it again keeps the boost.
  press("ctrl+alt+1");
  ASSERT_TRUE(eventually([&] { return program.session_state()["boost"] == first; })) << program.log();
  press("ctrl+alt+1");
  ASSERT_TRUE(program.wait_log("hotkey control+alt+Digit1: FocusSource(0)"));
  ASSERT_TRUE(eventually([&] { return program.log_count("hotkey control+alt+Digit1: FocusSource(0)") == 2; }));
  EXPECT_EQ(program.session_state()["boost"], first);
  press("ctrl+alt+3");
  EXPECT_TRUE(program.wait_log("hotkey FocusSource(2): unknown source 3")) << program.log();

  // Holding the next-layout key: the server repeats it (a bare client's grab of another key
  // counts the repeats), and the layout still moves once.
  {
    KeyHolder bare(kKeyBracketLeft, kControlAlt);
    ASSERT_TRUE(bare.grabbed());
    (void)run_command("xdotool keydown ctrl+alt+bracketleft; sleep 1; xdotool keyup ctrl+alt+bracketleft");
    ASSERT_TRUE(eventually([&] { return bare.presses() > 1; }, 5s)) << "the server does not repeat a held key";
  }
  const auto layout_before = program.session_state()["layout"];
  ASSERT_EQ(layout_before, "autoGrid");
  (void)run_command("xdotool keydown ctrl+alt+bracketright; sleep 1; xdotool keyup ctrl+alt+bracketright");
  ASSERT_TRUE(eventually([&] { return program.session_state()["layout"] == "focusFilmstrip"; })) << program.log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(program.log_count("hotkey control+alt+BracketRight: NextLayout"), 1u);
  EXPECT_EQ(program.session_state()["layout"], "focusFilmstrip");

  // With Num Lock and Caps Lock on, the pause key still switches Live and Paused.
  press("Num_Lock Caps_Lock");
  ASSERT_TRUE(eventually([] { return locks_on() == std::make_pair(true, true); }));
  ASSERT_EQ(program.session_state()["status"], "live");
  press("ctrl+alt+p");
  const bool paused = eventually([&] { return program.session_state()["status"] == "paused"; });
  press("ctrl+alt+p");
  const bool live = eventually([&] { return program.session_state()["status"] == "live"; });
  press("Num_Lock Caps_Lock");
  EXPECT_TRUE(eventually([] { return locks_on() == std::make_pair(false, false); }));
  EXPECT_TRUE(paused && live) << program.log();

  // On a German layout the undo key is the one marked Y, where US has Z.
  (void)run_command("setxkbmap de");
  std::this_thread::sleep_for(1s);
  press("ctrl+alt+y");
  EXPECT_TRUE(program.wait_log("hotkey control+alt+KeyZ: Undo")) << program.log();
}

TEST_F(HotkeyProgram, AKeyAnotherClientHoldsIsReportedAndTheOtherTwelveStillWork) {
  KeyHolder holder(kKeyR, kControlAlt);
  ASSERT_TRUE(holder.grabbed());
  Xterm term("red", "focus - Term", 100, 1300);
  ASSERT_TRUE(term.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.failure() << program.log();
  const std::string warning =
      "Some hotkeys are unavailable: control+alt+KeyR could not be registered (BadAccess: grabbed by another client)";
  ASSERT_TRUE(program.wait_log(warning)) << program.log();
  EXPECT_TRUE(program.wait_log("hotkeys: 12 registered"));
  listen_page(program);

  const auto applied = program.reply("set_settings", {{"settings", program.call("get_settings")}});
  ASSERT_TRUE(applied.value("ok", false)) << applied.dump();
  ASSERT_TRUE(eventually([&] { return !page(program, "__toasts").empty(); })) << program.log();
  EXPECT_EQ(page(program, "__toasts")[0], (json{{"level", "warn"}, {"message", warning}}));

  activate(term.window());
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"ctrl+alt+z", "control+alt+KeyZ: Undo"},           {"ctrl+alt+c", "control+alt+KeyC: ClearInk"},
      {"ctrl+alt+p", "control+alt+KeyP: Pause"},          {"ctrl+alt+bracketright", "control+alt+BracketRight: NextLayout"},
      {"ctrl+alt+s", "control+alt+KeyS: OpenPicker"},     {"ctrl+alt+f", "control+alt+KeyF: FocusActive"},
      {"ctrl+alt+1", "control+alt+Digit1: FocusSource(0)"}, {"ctrl+alt+2", "control+alt+Digit2: FocusSource(1)"},
      {"ctrl+alt+3", "control+alt+Digit3: FocusSource(2)"}, {"ctrl+alt+4", "control+alt+Digit4: FocusSource(3)"},
      {"ctrl+alt+5", "control+alt+Digit5: FocusSource(4)"}, {"ctrl+alt+6", "control+alt+Digit6: FocusSource(5)"}};
  for (const auto& [key, line] : keys) {
    activate(term.window());
    press(key);
    EXPECT_TRUE(program.wait_log("hotkey " + line)) << key;
  }
  EXPECT_EQ(program.log_count("hotkey control+alt+KeyR"), 0u);
}

}  // namespace
}  // namespace brelvano::app

namespace brelvano::app {
namespace {

TEST_F(HotkeyProgram, AComboKeyIsStoredCleanStartsTheComboSurvivesARefusalAndIsFreedByADelete) {
  KeyHolder holder(kKeyK, kControlAlt);
  ASSERT_TRUE(holder.grabbed());
  Xterm term("red", "combo - Term", 100, 1300);
  ASSERT_TRUE(term.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.failure() << program.log();
  ASSERT_TRUE(program.wait_log("hotkeys: 13 registered")) << program.log();

  // A combo of the xterm, saved from a draft of it.
  const auto window = program.listed_window(term.title());
  ASSERT_TRUE(window);
  program.call("start_session", {{"request", {{"windows", json::array({*window})}, {"present", false}}}});
  const auto id = program.call("save_combo", {{"name", "Solo"}})["id"].get<std::string>();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // Given with spaces, kept without them, and held on the desktop from then on.
  const auto given = program.call("set_combo_hotkey", {{"id", id}, {"hotkey", "Ctrl + Alt + 7"}});
  EXPECT_EQ(given["hotkey"], "Ctrl+Alt+7") << given.dump();
  EXPECT_EQ(stored_hotkey(program, id), "Ctrl+Alt+7");
  EXPECT_FALSE(KeyHolder(kDigit7, kControlAlt).grabbed()) << "the program holds ctrl+alt+7";
  start_by_key(program, term, id, 0);

  // The key the holder has: refused, the file keeps the old key, and the old key still works.
  const auto refused = program.reply("set_combo_hotkey", {{"id", id}, {"hotkey", "Ctrl+Alt+K"}});
  ASSERT_FALSE(refused.value("ok", true)) << refused.dump();
  EXPECT_EQ(refused["error"],
            (json{{"code", "invalidArgument"},
                  {"message", "control+alt+KeyK could not be registered (BadAccess: grabbed by another client)"}}));
  EXPECT_EQ(stored_hotkey(program, id), "Ctrl+Alt+7");
  start_by_key(program, term, id, 1, /*keep=*/true);
  const auto other = program.call("save_combo", {{"name", "Other"}})["id"].get<std::string>();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // Another combo cannot have the key while Solo has it; once Solo is deleted, the desktop has
  // it back (a bare client can grab it) and the other combo takes it.
  const auto taken = program.reply("set_combo_hotkey", {{"id", other}, {"hotkey", "ctrl+alt+7"}});
  EXPECT_EQ(taken["error"],
            (json{{"code", "invalidArgument"}, {"message", "ctrl+alt+7 is already used by the combo \"Solo\""}}))
      << taken.dump();
  ASSERT_EQ(program.invoke("delete_combo", "{id: '" + id + "'}"), "ok null");
  EXPECT_EQ(stored_hotkey(program, id), "missing");
  EXPECT_TRUE(eventually([] { return KeyHolder(kDigit7, kControlAlt).grabbed(); })) << program.log();
  ASSERT_EQ(program.call("set_combo_hotkey", {{"id", other}, {"hotkey", "Ctrl+Alt+7"}})["hotkey"], "Ctrl+Alt+7");
  EXPECT_EQ(stored_hotkey(program, other), "Ctrl+Alt+7");
  start_by_key(program, term, other, 0);
  EXPECT_EQ(program.log_count("hotkey control+alt+Digit7: Combo(\"" + id + "\")"), 2u);
}

}  // namespace
}  // namespace brelvano::app
