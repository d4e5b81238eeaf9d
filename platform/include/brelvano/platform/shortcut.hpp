#pragma once

// Global keyboard shortcuts as the shell understands them: an accelerator such as
// "Ctrl + Alt + ]" parsed into a modifier set and a physical key, and the one
// canonical text of a parsed shortcut. The key is named by its W3C UI Events `code`
// ("KeyZ", "Digit1", "BracketRight"): a position on the keyboard, so a shortcut stays
// on the same keys whatever layout the user switches to. Pure; any thread.

#include <expected>
#include <string>
#include <string_view>

namespace brelvano::platform {

struct ShortcutModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const ShortcutModifiers&, const ShortcutModifiers&) = default;
};

struct Shortcut {
  ShortcutModifiers modifiers;
  std::string code;  // W3C `code` name of the key
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Tokens separated by "+", white space around a token ignored, names compared without
// regard to ASCII letter case; modifiers first, then exactly one key. "Cmd", "Command",
// "Super" and "Meta" mean Super; "CmdOrCtrl" and its spellings mean Control, the
// primary modifier of this desktop. The canonical text parses back to the same shortcut.
// The error is the parser's own sentence.
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view accelerator);

// The modifiers present in the order "shift", "control", "alt", "super", each followed
// by "+", then the key's code name: "Ctrl+Alt+Z" gives "control+alt+KeyZ".
[[nodiscard]] std::string shortcut_text(const Shortcut& shortcut);

}  // namespace brelvano::platform
