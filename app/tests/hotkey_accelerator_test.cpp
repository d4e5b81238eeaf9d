/*
 * Checks how shortcut text is read in two separate ways, and how an action is named.
 * parse_accelerator turns text into a shortcut plus one canonical text, while
 * normalize_accelerator only makes a text for comparing two spellings, so the two differ in
 * modifier names, modifier order and refusals. The last names checked are an action's log label
 * and its usage name. Each test walks a table of inputs and exact outputs, so a change of wording
 * in a message or label shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/hotkeys/accelerator.hpp"
#include "runtime/hotkeys/hotkey_action.hpp"

namespace brelvano::app {
namespace {

// Spaces, tabs and line ends go both around the whole text and around each piece. The key sign "]"
// becomes the code name BracketRight, and the canonical text puts control before alt.
TEST(ParseAccelerator, TrimsAndGivesTheCanonicalTextWithTheShortcut) {
  const auto parsed = parse_accelerator("\t Ctrl + Alt + ] \n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->canonical, "control+alt+BracketRight");
  EXPECT_EQ(parsed->shortcut.code, "BracketRight");
  EXPECT_TRUE(parsed->shortcut.modifiers.control);
  EXPECT_TRUE(parsed->shortcut.modifiers.alt);
  EXPECT_FALSE(parsed->shortcut.modifiers.shift);
  EXPECT_FALSE(parsed->shortcut.modifiers.super);
}

// The quoted part keeps the outer spaces of the input, but the sentence after the colon is about
// the trimmed text: " Ctrl++ " is quoted with its spaces and then named as Ctrl++.
TEST(ParseAccelerator, AFailureNamesTheTextAsGivenAndTheParsersSentence) {
  const std::pair<const char*, const char*> cases[] = {
      {" Ctrl++ ", "invalid hotkey \" Ctrl++ \": Found empty token while parsing hotkey: Ctrl++"},
      {"Ctrl+Alt+Hyper", "invalid hotkey \"Ctrl+Alt+Hyper\": Couldn't recognize \"Hyper\" as a valid key for hotkey"},
      {"Ctrl+K+L",
       "invalid hotkey \"Ctrl+K+L\": Invalid hotkey format: \"Ctrl+K+L\", an hotkey should have the modifiers "
       "first and only one main key, for example: \"Shift + Alt + K\""},
  };
  for (const auto& [accelerator, message] : cases) {
    const auto parsed = parse_accelerator(accelerator);
    ASSERT_FALSE(parsed) << accelerator;
    EXPECT_EQ(parsed.error(), CommandError::invalid_argument(message));
  }
}

// Lets a table row give just the fields its kind uses; the index stays 0 and the combo id empty
// otherwise.
HotkeyAction action_of(HotkeyAction::Kind kind, std::uint32_t index = 0, std::string combo_id = {}) {
  return HotkeyAction{.kind = kind, .index = index, .combo_id = std::move(combo_id)};
}

TEST(HotkeyActionNames, EachKindHasItsLabelAndUsageName) {
  using Kind = HotkeyAction::Kind;
  struct Case {
    HotkeyAction action;
    const char* label;
    const char* usage;
  };
  const Case cases[] = {
      {action_of(Kind::undo), "Undo", "undo"},
      {action_of(Kind::clear_ink), "ClearInk", "clear_ink"},
      {action_of(Kind::pause), "Pause", "pause"},
      {action_of(Kind::focus_source, 0), "FocusSource(0)", "focus_source"},
      {action_of(Kind::focus_source, 5), "FocusSource(5)", "focus_source"},
      {action_of(Kind::next_layout), "NextLayout", "next_layout"},
      {action_of(Kind::open_picker), "OpenPicker", "open_picker"},
      {action_of(Kind::focus_active_window), "FocusActive", "focus"},
      {action_of(Kind::toggle_remote), "ToggleRemote", "toggle_remote"},
      {action_of(Kind::start_combo, 0, "combo-1765924800000"), "Combo(\"combo-1765924800000\")", "combo"},
      {action_of(Kind::start_combo, 0, "a\"b\\c\nd\x01"), "Combo(\"a\\\"b\\\\c\\nd\\u{1}\")", "combo"},
  };
  for (const auto& [action, label, usage] : cases) {
    EXPECT_EQ(hotkey_action_label(action), label);
    // The usage name is an enum value that serves as the index into kHotkeyNames, so the enum and
    // that array must keep the same order.
    EXPECT_EQ(analytics::kHotkeyNames[static_cast<std::size_t>(hotkey_usage_name(action))], usage) << label;
  }
}

// Aliases fold into one name, repeated modifiers count once, and the modifiers are sorted before
// the key: "Shift + Option + K" becomes alt and shift, then k, giving "alt+shift+k". The key sign
// stays as typed apart from lower case, so "]" isn't turned into BracketRight as in the parser.
TEST(NormalizeAccelerator, SameShortcutsWrittenApartGiveOneComparisonText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Shift + Option + K", "alt+shift+k"},
      {"alt+shift+k", "alt+shift+k"},
      {"Ctrl+Alt+Z", "alt+ctrl+z"},
      {"Alt+Control+Z", "alt+ctrl+z"},
      {"ctrl+ctrl+alt+z", "alt+ctrl+z"},
      {"Command+K", "cmd+k"},
      {"Super+K", "cmd+k"},
      {"Meta+K", "cmd+k"},
      {"CommandOrControl+K", "cmdorctrl+k"},
      {"CmdOrCtrl+K", "cmdorctrl+k"},
      {"Ctrl+Alt+]", "alt+ctrl+]"},
      // Unicode lower case for keys the parser would refuse later.
      {"Ctrl+\xc3\x89", "ctrl+\xc3\xa9"},
  };
  for (const auto& [accelerator, text] : cases) {
    const auto normal = normalize_accelerator(accelerator);
    ASSERT_TRUE(normal) << accelerator << ": " << normal.error();
    EXPECT_EQ(*normal, text);
  }
  // "cmd" and "cmdorctrl" stay apart here; the registry sees that both are one key.
  EXPECT_NE(*normalize_accelerator("Cmd+K"), *normalize_accelerator("CmdOrCtrl+K"));
}

// An empty piece or one of seventeen letters makes the text no valid shortcut at all. Otherwise
// the key count and the modifier are judged: "Ctrl" has no key, "K" has a key but no modifier. In
// "CommandOrCtrl+K" both pieces count as keys, hence the complaint about exactly one.
TEST(NormalizeAccelerator, RefusalsQuoteTheInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl", "\"Ctrl\" needs exactly one key"},
      {"Ctrl+Alt+K+L", "\"Ctrl+Alt+K+L\" needs exactly one key"},
      {"K", "\"K\" needs at least one modifier (Ctrl, Alt, Shift or Cmd)"},
      {"Ctrl++", "\"Ctrl++\" is not a valid shortcut"},
      {"", "\"\" is not a valid shortcut"},
      {"Ctrl+abcdefghijklmnopq", "\"Ctrl+abcdefghijklmnopq\" is not a valid shortcut"},
      // Spellings the shortcut parser reads as a modifier but the comparison takes as keys.
      {"CommandOrCtrl+K", "\"CommandOrCtrl+K\" needs exactly one key"},
      {"CmdOrControl+K", "\"CmdOrControl+K\" needs exactly one key"},
  };
  for (const auto& [accelerator, message] : cases) {
    const auto normal = normalize_accelerator(accelerator);
    ASSERT_FALSE(normal) << accelerator;
    EXPECT_EQ(normal.error(), message);
  }
  // Sixteen bytes is still a piece.
  EXPECT_EQ(*normalize_accelerator("Ctrl+abcdefghijklmnop"), "ctrl+abcdefghijklmnop");
}

}  // namespace
}  // namespace brelvano::app
