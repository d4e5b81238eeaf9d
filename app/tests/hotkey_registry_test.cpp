// The hot-key registry on fake key grabs: what a rebuild registers and in which order, the
// problems it reports, the system calls it saves, what a press does, and a combo's shortcut
// change through set_combo_hotkey with its clash checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/combos/combo_hotkeys.hpp"
#include "runtime/hotkeys/combo_shortcut.hpp"
#include "runtime/hotkeys/hotkey_events.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"
#include "support/hotkey_fixture.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using nlohmann::json;
using Kind = HotkeyAction::Kind;

// The canonical texts of the default keys in binding order: seven single actions, then the six
// focus keys. The registration order is checked against this list, so the order matters.
const std::vector<std::string> kDefaultTexts = {
    "control+alt+KeyZ", "control+alt+KeyC",   "control+alt+KeyP",   "control+alt+BracketRight",
    "control+alt+KeyS", "control+alt+KeyF",   "control+alt+KeyR",   "control+alt+Digit1",
    "control+alt+Digit2", "control+alt+Digit3", "control+alt+Digit4", "control+alt+Digit5",
    "control+alt+Digit6"};

// Turns canonical texts into the call lines that the fake key grabs record, in the same order.
std::vector<std::string> registrations(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back("register " + t);
  return out;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class HotkeyRegistry : public testing::HotkeyFixture {};

// Starting from no registrations, each default key costs one register call. The map then links the
// canonical text to the action, with focus keys counted from zero: Digit1 is source 0 and Digit6
// is source 5.
TEST_F(HotkeyRegistry, DefaultsRegisterThirteenInBindingOrder) {
  testing::LogCapture log;
  ASSERT_TRUE(rebuild_hotkeys(app));
  EXPECT_EQ(grabs->calls(), registrations(kDefaultTexts));
  EXPECT_EQ(log.matching("hotkeys: ").back(), "hotkeys: 13 registered");
  const auto map = hotkey_map();
  EXPECT_EQ(map.at("control+alt+KeyZ").kind, Kind::undo);
  EXPECT_EQ(map.at("control+alt+BracketRight").kind, Kind::next_layout);
  EXPECT_EQ(map.at("control+alt+KeyR").kind, Kind::toggle_remote);
  EXPECT_EQ(map.at("control+alt+Digit1"), (HotkeyAction{Kind::focus_source, 0, {}}));
  EXPECT_EQ(map.at("control+alt+Digit6"), (HotkeyAction{Kind::focus_source, 5, {}}));
  EXPECT_TRUE(shell_recorded("toast").empty());
}

// Built-in bindings are taken before combos, and combos in file order, so the earlier holder keeps
// a contested key. The rebuild answers with an error but still registers what it can: thirteen
// defaults less the blank undo, plus combo "a", less the refused KeyR, makes twelve.
TEST_F(HotkeyRegistry, ADuplicateKeepsTheFirstBindingAndEveryProblemIsReportedOnce) {
  // "a" and "b" spell one shortcut in different ways, so the clash is found on the parsed key, not
  // on the text. "first" clashes with clearInk, which moves to Ctrl+Alt+Z below.
  save({keyed_combo("first", "Ctrl+Alt+Z"), keyed_combo("a", "Ctrl+Alt+9"), keyed_combo("b", "alt + ctrl + 9"),
        keyed_combo("c", "Ctrl+Hyper+Q")});
  set([](core::Settings& s) {
    s.hotkeys.undo = "  ";          // no shortcut, no problem
    s.hotkeys.clearInk = "Ctrl+Alt+Z";
  });
  grabs->refuse("control+alt+KeyR", "BadAccess: grabbed by another client");
  testing::LogCapture log;
  const auto rebuilt = rebuild_hotkeys(app);
  ASSERT_FALSE(rebuilt);
  // Clashes and unreadable texts come first, in binding order, and refusals by the system last, so
  // KeyR stands at the end although it is a built-in key. A clash quotes the later binding's own
  // spelling and names the holder first.
  const std::string message =
      "Some hotkeys are unavailable: Ctrl+Alt+Z is used twice (ClearInk and Combo(\"first\")); "
      "alt + ctrl + 9 is used twice (Combo(\"a\") and Combo(\"b\")); "
      "invalid hotkey \"Ctrl+Hyper+Q\": Couldn't recognize \"Hyper\" as a valid key for hotkey; "
      "control+alt+KeyR could not be registered (BadAccess: grabbed by another client)";
  EXPECT_EQ(rebuilt.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(rebuilt.error().message, message);
  EXPECT_EQ(log.records_matching("Some hotkeys"),
            (std::vector<std::string>{"WARN  brelvano_app_lib::runtime::hotkeys] " + message}));
  EXPECT_EQ(log.matching("hotkeys: "), (std::vector<std::string>{"hotkeys: 12 registered"}));
  // The four problems share one toast and one warning in the log, not one each.
  ASSERT_EQ(shell_recorded("toast").size(), 1u);
  EXPECT_EQ(json::parse(shell_recorded("toast")[0]), (json{{"level", "warn"}, {"message", message}}));
  const auto map = hotkey_map();
  EXPECT_EQ(map.at("control+alt+KeyZ").kind, Kind::clear_ink) << "the built-in action keeps its key";
  EXPECT_EQ(map.at("control+alt+Digit9"), (HotkeyAction{Kind::start_combo, 0, "a"})) << "the earlier combo wins";
  EXPECT_FALSE(map.contains("control+alt+KeyR"));
  EXPECT_EQ(map.size(), 12u);
}

// A rebuild compares the wanted keys with those already held and calls the system for the
// difference alone. Thirteen defaults and combo "a" make fourteen; "b" has no key at first.
TEST_F(HotkeyRegistry, AnUnchangedRebuildMakesNoSystemCallAndAMovedKeyNeedsNone) {
  save({keyed_combo("a", "Ctrl+Alt+9"), keyed_combo("b", std::nullopt)});
  ASSERT_TRUE(rebuild_hotkeys(app));
  grabs->clear_calls();
  testing::LogCapture log;
  ASSERT_TRUE(rebuild_hotkeys(app));
  EXPECT_TRUE(grabs->calls().empty());
  EXPECT_EQ(log.matching("hotkeys: ").back(), "hotkeys: 14 registered");

  // Ctrl+Alt+9 passes from "a" to "b" in another spelling. Both parse to control+alt+Digit9, so
  // the held key stays and the map entry is pointed at the other combo.
  save({keyed_combo("a", std::nullopt), keyed_combo("b", " alt + CTRL + 9")});
  ASSERT_TRUE(rebuild_hotkeys(app));
  EXPECT_TRUE(grabs->calls().empty()) << "the key stays registered, only its action changed";
  EXPECT_EQ(hotkey_map().at("control+alt+Digit9"), (HotkeyAction{Kind::start_combo, 0, "b"}));
}

// Thirteen keys less the four dropped focus keys leave nine, since pause merely moves to another
// key.
TEST_F(HotkeyRegistry, AShorterFocusListAndARemovedKeyUnregisterOnlyWhatWent) {
  ASSERT_TRUE(rebuild_hotkeys(app));
  grabs->clear_calls();
  set([](core::Settings& s) {
    s.hotkeys.focusSource = {"Ctrl+Alt+1", "Ctrl+Alt+2"};
    s.hotkeys.pause = "Ctrl+Shift+P";
  });
  ASSERT_TRUE(rebuild_hotkeys(app));
  const auto calls = grabs->calls();
  // Keys that went are let go before the new one is taken. They come in the order of their
  // canonical text, not of the bindings: pause is bound before the focus keys, yet KeyP follows
  // the digits. The new text puts shift before control.
  EXPECT_EQ(calls, (std::vector<std::string>{"unregister control+alt+Digit3", "unregister control+alt+Digit4",
                                             "unregister control+alt+Digit5", "unregister control+alt+Digit6",
                                             "unregister control+alt+KeyP", "register shift+control+KeyP"}));
  EXPECT_EQ(hotkey_map().size(), 9u);
}

TEST_F(HotkeyRegistry, WithoutKeyGrabsEveryShortcutIsUnavailable) {
  // Without a backend the rebuild still goes through the bindings and reports each one it can't
  // register.
  app->plugin<GlobalShortcutsPlugin>()->set_backend(nullptr);
  set([](core::Settings& s) {
    // Clears the default shortcuts, so that undo is the one key left and the message holds a
    // single problem.
    s.hotkeys = core::Hotkeys{};
    s.hotkeys.undo = "Ctrl+Alt+Z";
  });
  const auto rebuilt = rebuild_hotkeys(app);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message,
            "Some hotkeys are unavailable: control+alt+KeyZ could not be registered (global shortcuts are not "
            "available on this system)");
  EXPECT_TRUE(hotkey_map().empty());
}

// The fake grabs answer true when the key is held, whether or not anything of ours comes of it. So
// the effects are looked for in the log and the usage queue: none for a release or an unmapped
// key, both for a mapped press.
TEST_F(HotkeyRegistry, ReleasesAndUnmappedPressesDoNothingAndAMappedPressIsCountedFirst) {
  // The queue is reached through a global function and outlasts this test, so it is emptied before
  // and after, and sending is switched off again at the end.
  auto& queue = analytics::usage_queue();
  queue.sending = true;
  const auto clear_queue = [&] {
    // queue_lock is taken first and features_lock second, and both are held until the end of the
    // call. Code that needs both should keep this order, or two threads could block each other.
    std::lock_guard lock(queue.queue_lock);
    queue.events.clear();
    std::lock_guard features(queue.features_lock);
    queue.features_seen.clear();
  };
  clear_queue();
  ASSERT_TRUE(rebuild_hotkeys(app));
  // A key the desktop still holds but the map forgot (a failed unregister).
  {
    std::lock_guard lock(state->runtime.lock);
    // Takes the entry from the map while the fake grabs still hold the key, so the press below
    // arrives with no action to run.
    state->runtime.value.hotkeys.erase("control+alt+KeyC");
  }
  testing::LogCapture log;
  EXPECT_TRUE(grabs->release("control+alt+KeyP"));
  EXPECT_TRUE(grabs->press("control+alt+KeyC"));
  EXPECT_TRUE(log.matching("hotkey ").empty());
  {
    std::lock_guard lock(queue.queue_lock);
    EXPECT_TRUE(queue.events.empty());
  }
  // Pause while idle fails, after its usage event.
  EXPECT_TRUE(grabs->press("control+alt+KeyP"));
  const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
  // The action doesn't have to be finished when press returns, so the test waits for its failure
  // line. As the usage event comes before the action runs, it is in the queue by then.
  while (log.matching("hotkey Pause: ").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(log.matching("hotkey control+alt+KeyP: "), (std::vector<std::string>{"hotkey control+alt+KeyP: Pause"}));
  EXPECT_EQ(log.matching("hotkey Pause: "), (std::vector<std::string>{"hotkey Pause: Brelvano Presenter isn't open"}));
  {
    std::lock_guard lock(queue.queue_lock);
    // One event although the action failed: the press is counted, not its success.
    ASSERT_EQ(queue.events.size(), 1u);
    const auto* used = std::get_if<analytics::FeatureUsed>(&queue.events.front().event);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->feature, analytics::FeatureName::HotkeyUsed);
    EXPECT_EQ(used->hotkey, analytics::HotkeyName::Pause);
  }
  clear_queue();
  queue.sending = false;
}

// set_combo_hotkey through the dispatcher, on the same program.
class ComboHotkeys : public testing::HotkeyFixture {
 protected:
  // Hands the commands this fixture's shell, so that they change the same registry and fake grabs
  // the tests look at.
  class Host final : public testing::FakeDispatchHost {
   public:
    std::shared_ptr<Shell> app_handle() override { return app; }
    std::shared_ptr<Shell> app;
  };
  void SetUp() override {
    HotkeyFixture::SetUp();
    // The combo commands reach the registry through this installed function, so it has to be in
    // place before a test changes or deletes a combo.
    install_reregister_combo_hotkeys(reregister_combo_hotkeys_in_registry);
    host.state = state;
    host.app = app;
    // The combos are saved before the rebuild, which reads them; the map that results is the
    // starting point for the tests.
    save({keyed_combo("A", std::nullopt, "Alpha"), keyed_combo("B", std::nullopt, "Beta")});
    ASSERT_TRUE(rebuild_hotkeys(app));
  }
  void TearDown() override {
    // Taken out before the fixture is torn down, so no call can reach the registry through it
    // after its program is gone.
    install_reregister_combo_hotkeys(nullptr);
    HotkeyFixture::TearDown();
  }
  // hotkey is JSON rather than text because null is a valid value too and removes the key.
  testing::Answer set_key(const std::string& id, const json& hotkey) {
    return testing::call(host, "set_combo_hotkey", json{{"id", id}, {"hotkey", hotkey}});
  }
  // Reads the file itself, so a test sees what was really saved. A combo without a key gives null,
  // and an unknown id gives "missing", so the two can't be mixed up.
  json stored(const std::string& id) {
    for (const auto& c : json::parse(folder.read("combos.json"))) {
      if (c["id"] == id) return c["hotkey"];
    }
    return "missing";
  }
  Host host;
};

// The spaces around the pieces are dropped before storing, but the spelling stays the user's: the
// file holds "Ctrl+Alt+7" and the map control+alt+Digit7. Text of nothing but spaces counts as
// null, and the key is let go in the same call.
TEST_F(ComboHotkeys, AKeyIsCleanedStoredAndRegisteredAndRemovedByNullOrSpaces) {
  const auto given = set_key("A", " Ctrl + Alt + 7 ");
  ASSERT_TRUE(given.ok) << given.text;
  EXPECT_EQ(json::parse(given.text)["hotkey"], "Ctrl+Alt+7");
  EXPECT_EQ(stored("A"), "Ctrl+Alt+7");
  EXPECT_EQ(hotkey_map().at("control+alt+Digit7"), (HotkeyAction{Kind::start_combo, 0, "A"}));
  // A combo's present key is left out of the clash check for that same combo; otherwise saving it
  // unchanged would be refused.
  EXPECT_TRUE(set_key("A", "Ctrl+Alt+7").ok) << "its own key again";
  grabs->clear_calls();
  ASSERT_TRUE(set_key("A", "   ").ok);
  EXPECT_EQ(stored("A"), nullptr);
  EXPECT_EQ(grabs->calls(), (std::vector<std::string>{"unregister control+alt+Digit7"}));
  EXPECT_TRUE(set_key("B", nullptr).ok) << "removing a key that was never there";
  EXPECT_EQ(stored("B"), nullptr);
}

// One refused change: the key A gets beforehand, the key then asked for B, and the exact error
// code and message.
struct ClashCase {
  const char* existing_for_a;  // combo A's key first, or none
  const char* given_to_b;
  const char* code;
  const char* message;
};

// Joins the combo fixture with the table, so each row runs with fresh combos and keys.
class ComboHotkeyClashes : public ComboHotkeys, public ::testing::WithParamInterface<ClashCase> {};

// A refusal has to leave all three places as they were: B has no key in the file, the map is the
// same and the system got no call.
TEST_P(ComboHotkeyClashes, RefusalsLeaveFileAndKeysAlone) {
  const auto& c = GetParam();
  if (c.existing_for_a != nullptr) {
    ASSERT_TRUE(set_key("A", c.existing_for_a).ok);
  }
  // Taken after A has its key, so the comparison also shows that A's key survives the refusal of
  // B's.
  const auto before = hotkey_map();
  grabs->clear_calls();
  const auto refused = set_key("B", c.given_to_b);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), c.code);
  EXPECT_EQ(refused.message(), c.message);
  EXPECT_EQ(stored("B"), nullptr);
  EXPECT_EQ(hotkey_map(), before);
  EXPECT_TRUE(grabs->calls().empty());
}

// Three checks refuse in turn. The comparison text catches bad shape and clashes with built-ins
// and combos, as with shift+CTRL+k against Ctrl+Shift+K. The parser then refuses "Ctrl+Hyper",
// which has the right shape but no known key. The registry refuses CmdOrCtrl+K after Ctrl+K: their
// comparison texts differ, yet both parse to control+KeyK.
INSTANTIATE_TEST_SUITE_P(
    Table, ComboHotkeyClashes,
    ::testing::Values(
        ClashCase{nullptr, "ctrl+alt+z", "invalidArgument", "ctrl+alt+z is already used by a built-in shortcut"},
        ClashCase{nullptr, "Alt + Control + Z", "invalidArgument", "Alt+Control+Z is already used by a built-in shortcut"},
        ClashCase{"Ctrl+Shift+K", "shift+CTRL+k", "invalidArgument", "shift+CTRL+k is already used by the combo \"Alpha\""},
        ClashCase{"Ctrl+K", "CmdOrCtrl+K", "invalidArgument", "hotkey control+KeyK is already used (Combo(\"A\"))"},
        ClashCase{nullptr, "Ctrl", "invalidArgument", "\"Ctrl\" needs exactly one key"},
        ClashCase{nullptr, "Ctrl+Alt+K+L", "invalidArgument", "\"Ctrl+Alt+K+L\" needs exactly one key"},
        ClashCase{nullptr, "K", "invalidArgument", "\"K\" needs at least one modifier (Ctrl, Alt, Shift or Cmd)"},
        ClashCase{nullptr, "Ctrl++", "invalidArgument", "\"Ctrl++\" is not a valid shortcut"},
        ClashCase{nullptr, "Ctrl+Abcdefghijklmnopq", "invalidArgument",
                  "\"Ctrl+Abcdefghijklmnopq\" is not a valid shortcut"},
        ClashCase{nullptr, "Ctrl+Hyper", "invalidArgument",
                  "invalid hotkey \"Ctrl+Hyper\": Couldn't recognize \"Hyper\" as a valid key for hotkey"}));

// Cmd parses to super and CmdOrCtrl to control, so both combos can have their K at once. It is the
// counterpart of the clash between Ctrl+K and CmdOrCtrl+K in the table above.
TEST_F(ComboHotkeys, CmdAndCmdOrCtrlAreDifferentKeysHere) {
  ASSERT_TRUE(set_key("A", "Cmd+K").ok);
  const auto b = set_key("B", "CmdOrCtrl+K");
  ASSERT_TRUE(b.ok) << b.text;
  EXPECT_EQ(hotkey_map().at("super+KeyK").combo_id, "A");
  EXPECT_EQ(hotkey_map().at("control+KeyK").combo_id, "B");
}

// The system refuses the new key after the text checks have passed, so the change has to be
// undone: the map and the grabs go back to Ctrl+Alt+7 and the file never gets the new text.
TEST_F(ComboHotkeys, ARefusedKeyKeepsTheOldOneWorkingAndTheFileUnchanged) {
  ASSERT_TRUE(set_key("A", "Ctrl+Alt+7").ok);
  grabs->refuse("control+alt+KeyK", "BadAccess: grabbed by another client");
  const auto refused = set_key("A", "Ctrl+Alt+K");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), "invalidArgument");
  EXPECT_EQ(refused.message(), "control+alt+KeyK could not be registered (BadAccess: grabbed by another client)");
  EXPECT_EQ(stored("A"), "Ctrl+Alt+7");
  EXPECT_EQ(hotkey_map().at("control+alt+Digit7"), (HotkeyAction{Kind::start_combo, 0, "A"}));
  EXPECT_TRUE(shell_recorded("toast").empty()) << "the refusal is the reply, not a toast";
  // Started after the refusal, so the lines matched below come from the press alone.
  testing::LogCapture log;
  EXPECT_TRUE(grabs->press("control+alt+Digit7")) << "the old key is held again";
  // The press starts its combo on the blocking pool, and the start reads combo A from the
  // file: A has no windows, so the start's own refusal comes back as the warning and its
  // toast, which is how far the key reached. The job reads the fixture's state, so it also
  // has to be over before the fixture goes.
  const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
  while (shell_recorded("toast").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(log.matching("combo hotkey A: "),
            (std::vector<std::string>{"combo hotkey A: This combo has no windows to share."}));
  ASSERT_EQ(shell_recorded("toast").size(), 1u);
  EXPECT_EQ(json::parse(shell_recorded("toast")[0]),
            (json{{"level", "warn"}, {"message", "Couldn't start the combo: This combo has no windows to share."}}));
  // The toast can be seen a moment before the job that sent it has returned, so the fixture is
  // kept a little longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// While A holds the key B is refused, and deleting A lets it go without a separate rebuild by the
// test. A change for the deleted A then fails on the unknown id, even though Ctrl+Alt+8 is free.
TEST_F(ComboHotkeys, DeletingAComboFreesItsKeyForAnother) {
  ASSERT_TRUE(set_key("A", "Ctrl+Alt+7").ok);
  EXPECT_FALSE(set_key("B", "Ctrl+Alt+7").ok);
  ASSERT_TRUE(testing::call(host, "delete_combo", json{{"id", "A"}}).ok);
  EXPECT_FALSE(hotkey_map().contains("control+alt+Digit7"));
  ASSERT_TRUE(set_key("B", "Ctrl+Alt+7").ok);
  EXPECT_EQ(hotkey_map().at("control+alt+Digit7").combo_id, "B");
  EXPECT_EQ(testing::call(host, "set_combo_hotkey", json{{"id", "A"}, {"hotkey", "Ctrl+Alt+8"}}).message(),
            "combo A not found");
}

// Studio's recorder through the dispatcher: the keys are let go while it records (a press
// reaches nothing of ours), once however often it says so, and taken again after.
TEST_F(ComboHotkeys, WhileARecorderRecordsTheKeysAreLetGoAndTakenAgainAfter) {
  // Shows that the key is held to begin with, so that a press which fails later is due to the
  // recording.
  ASSERT_TRUE(grabs->press("control+alt+KeyZ"));
  grabs->clear_calls();
  testing::LogCapture log;
  // Each state is said twice. The second time must be answered like the first but change nothing,
  // which is why four commands leave just one suspend and one resume.
  for (const bool recording : {true, true, false, false}) {
    const auto answer = testing::call(host, "set_hotkey_recording", json{{"recording", recording}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(grabs->suspended(), recording);
    // While the keys are let go the fake doesn't deliver the press at all; once they are taken
    // again it does.
    EXPECT_EQ(grabs->press("control+alt+KeyZ"), !recording);
  }
  EXPECT_EQ(grabs->calls(), (std::vector<std::string>{"suspend", "resume"}));
  EXPECT_EQ(log.matching("hotkeys: "), (std::vector<std::string>{"hotkeys: let go while a shortcut is recorded",
                                                                 "hotkeys: taken again"}));
  EXPECT_EQ(hotkey_map().size(), 13u) << "the registrations stay as they are";
  // A command without the recording entry is refused before it touches the grabs, so the keys stay
  // held.
  const auto unsaid = testing::call(host, "set_hotkey_recording", json::object());
  EXPECT_FALSE(unsaid.ok);
  EXPECT_NE(unsaid.text.find("missing required key recording"), std::string::npos) << unsaid.text;
  EXPECT_FALSE(grabs->suspended());
}

}  // namespace
}  // namespace brelvano::app
