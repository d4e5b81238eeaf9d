/*
 * Checks parse_shortcut and shortcut_text against each other. The first two tests are tables, one
 * pairing many spellings of an accelerator with its canonical text, the other pairing malformed
 * input with the exact error sentence. The last test feeds canonical text back to the parser and
 * expects an equal shortcut.
 */
#include "brelvano/platform/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelvano::platform {
namespace {

// Folds both outcomes into one string, so that a table row which fails to parse shows the parser's
// message in the mismatch instead of stopping the test.
std::string canonical(std::string_view accelerator) {
  const auto parsed = parse_shortcut(accelerator);
  if (!parsed) return "error: " + parsed.error();
  return shortcut_text(*parsed);
}

// Modifiers come out in the fixed order shift, control, alt, super, however they were typed, and
// repeats collapse: "Super+Meta+Command+K" names one modifier three times and gives "super+KeyK".
TEST(ShortcutParser, AcceleratorsGiveTheirCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      // The built-in defaults.
      {"Ctrl+Alt+Z", "control+alt+KeyZ"},
      {"Ctrl+Alt+]", "control+alt+BracketRight"},
      {"Ctrl+Alt+1", "control+alt+Digit1"},
      {"Cmd+Shift+1", "shift+super+Digit1"},
      // Case, spaces, aliases and order do not change the text.
      {"  ctrl  +  ALT + z ", "control+alt+KeyZ"},
      {"Alt+Control+Z", "control+alt+KeyZ"},
      {"Option+Shift+K", "shift+alt+KeyK"},
      {"Ctrl+Ctrl+K", "control+KeyK"},
      {"Super+Meta+Command+K", "super+KeyK"},
      // The primary modifier is Control on this desktop.
      {"CmdOrCtrl+K", "control+KeyK"},
      {"CommandOrControl+K", "control+KeyK"},
      {"commandorctrl+K", "control+KeyK"},
      {"CMDORCONTROL+K", "control+KeyK"},
      {"Meta+K", "super+KeyK"},
      // A bare key is a shortcut too; the need for a modifier is the combos' rule.
      {"F5", "F5"},
      {"Shift+F24", "shift+F24"},
      {"Ctrl+Space", "control+Space"},
      {"Ctrl+Return", "control+Enter"},
      {"Ctrl+Esc", "control+Escape"},
      {"Ctrl+Up", "control+ArrowUp"},
      {"Ctrl+PageDown", "control+PageDown"},
      {"Ctrl+Numpad7", "control+Numpad7"},
      {"Ctrl+[", "control+BracketLeft"},
      {"Ctrl+-", "control+Minus"},
      {"Ctrl+=", "control+Equal"},
      {"Ctrl+;", "control+Semicolon"},
      {"Ctrl+'", "control+Quote"},
      {"Ctrl+`", "control+Backquote"},
      {"Ctrl+\\", "control+Backslash"},
      {"Ctrl+,", "control+Comma"},
      {"Ctrl+.", "control+Period"},
      {"Ctrl+/", "control+Slash"},
      // Canonical texts are accelerators themselves.
      {"control+alt+KeyZ", "control+alt+KeyZ"},
      {"shift+control+alt+super+Digit0", "shift+control+alt+super+Digit0"},
      {"control+alt+BracketRight", "control+alt+BracketRight"},
      {"control+ARROWLEFT", "control+ArrowLeft"},
  };
  // canonical returns a std::string, so this compares characters; two const char* values would be
  // compared as pointers.
  for (const auto& [accelerator, text] : cases) EXPECT_EQ(canonical(accelerator), text) << accelerator;
}

// Empty-token and format errors quote the whole accelerator, an unknown key only its own token. A
// token of spaces counts as empty, and "K+Ctrl" fails although both names are known, because the
// modifier comes after the key. F0, F05 and F25 mark the edges of the function keys, F24 being
// accepted above.
TEST(ShortcutParser, MalformedAcceleratorsGiveTheParsersSentences) {
  // Begins with the quote that closes the accelerator; each row supplies the opening one.
  const std::string format_tail =
      "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
  const std::pair<const char*, std::string> cases[] = {
      {"Ctrl++", "Found empty token while parsing hotkey: Ctrl++"},
      {"", "Found empty token while parsing hotkey: "},
      {"Ctrl+ +K", "Found empty token while parsing hotkey: Ctrl+ +K"},
      {"+K", "Found empty token while parsing hotkey: +K"},
      {"Ctrl", "Invalid hotkey format: \"Ctrl" + format_tail},
      {"Ctrl+Alt", "Invalid hotkey format: \"Ctrl+Alt" + format_tail},
      {"Ctrl+K+L", "Invalid hotkey format: \"Ctrl+K+L" + format_tail},
      {"K+Ctrl", "Invalid hotkey format: \"K+Ctrl" + format_tail},
      {"Ctrl+Hyper", "Couldn't recognize \"Hyper\" as a valid key for hotkey"},
      {"Ctrl+F25", "Couldn't recognize \"F25\" as a valid key for hotkey"},
      {"Ctrl+F0", "Couldn't recognize \"F0\" as a valid key for hotkey"},
      {"Ctrl+F05", "Couldn't recognize \"F05\" as a valid key for hotkey"},
      {"Ctrl+KeyZZ", "Couldn't recognize \"KeyZZ\" as a valid key for hotkey"},
      {"Ctrl+\xc3\xa9", "Couldn't recognize \"\xc3\xa9\" as a valid key for hotkey"},
  };
  for (const auto& [accelerator, message] : cases) {
    const auto parsed = parse_shortcut(accelerator);
    // Leaves the test at the first accepted row, so error() is read only after a failed parse.
    ASSERT_FALSE(parsed) << accelerator;
    EXPECT_EQ(parsed.error(), message);
  }
}

// Compares the shortcut values and not their texts, so anything the text failed to carry would
// show up here.
TEST(ShortcutParser, ACanonicalTextParsesBackToTheSameShortcut) {
  for (const char* accelerator : {"Shift+Ctrl+Alt+Cmd+/", "Alt+F12", "CmdOrCtrl+Delete", "Ctrl+Alt+6"}) {
    const auto first = parse_shortcut(accelerator);
    ASSERT_TRUE(first) << accelerator;
    const auto again = parse_shortcut(shortcut_text(*first));
    ASSERT_TRUE(again) << accelerator;
    EXPECT_EQ(*again, *first);
  }
}

}  // namespace
}  // namespace brelvano::platform
