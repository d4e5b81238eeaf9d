#pragma once

// The two readings of an accelerator string. The canonical text is what the shell's
// shortcut parser makes of it: the key of the live registrations and the check against
// what is registered now. The comparison text is the combos' own, platform-free check
// against the built-in shortcuts and the other combos, made before anything is registered.

#include <expected>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"
#include "brelvano/platform/shortcut.hpp"

namespace brelvano::app {

struct ParsedAccelerator {
  std::string canonical;  // "control+alt+KeyZ"
  platform::Shortcut shortcut;
};

// Trims white space at both ends and parses the rest. A failure is invalidArgument
// "invalid hotkey \"{}\": {}" with the text as given and the parser's sentence.
[[nodiscard]] std::expected<ParsedAccelerator, CommandError> parse_accelerator(std::string_view accelerator);

// Lower-cased modifier names ("alt", "cmd", "ctrl", "shift", "cmdorctrl", after their
// aliases) sorted and without repeats, then the one key lower-cased: "Shift + Option + K"
// gives "alt+shift+k". The error quotes the input: "\"{}\" is not a valid shortcut",
// "\"{}\" needs exactly one key", "\"{}\" needs at least one modifier (Ctrl, Alt, Shift or Cmd)".
[[nodiscard]] std::expected<std::string, std::string> normalize_accelerator(std::string_view accelerator);

}  // namespace brelvano::app
