/*
 * Converts accelerator text such as "Ctrl+Shift+K" into modifier flags plus one key code, and
 * writes such a shortcut back as canonical text. Parsing splits at the plus signs, then trims and
 * lower-cases each token and looks it up first as a modifier, then as a key. Modifiers must come
 * before the single key, and the first token that breaks a rule ends the parse with a message. The
 * lookups compare exactly, so they depend on the lower-casing done before them.
 */
#include "brelvano/platform/shortcut.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brelvano/core/text.hpp"

namespace brelvano::platform {
namespace {

enum class Modifier { shift, control, alt, super };

// Several spellings share one modifier, so "cmd" and "meta" both give super. An empty result is
// not an error in itself: parse_shortcut then tries the token as a key.
std::optional<Modifier> modifier_named(std::string_view lower) {
  static constexpr auto kNames = std::to_array<std::pair<std::string_view, Modifier>>({
      {"shift", Modifier::shift},
      {"control", Modifier::control},
      {"ctrl", Modifier::control},
      {"alt", Modifier::alt},
      {"option", Modifier::alt},
      {"super", Modifier::super},
      {"command", Modifier::super},
      {"cmd", Modifier::super},
      {"meta", Modifier::super},
      // The primary modifier of the desktop: Control here, where the shell's own
      // shortcuts (copy, paste) use it.
      {"commandorcontrol", Modifier::control},
      {"commandorctrl", Modifier::control},
      {"cmdorctrl", Modifier::control},
      {"cmdorcontrol", Modifier::control},
  });
  for (const auto& [name, modifier] : kNames) {
    if (name == lower) return modifier;
  }
  return std::nullopt;
}

// Names other than letters, digits and F-keys, lower-cased, with their code. Every
// code name is also accepted as written, so canonical texts parse back.
constexpr auto kKeyNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"]", "BracketRight"},     {"bracketright", "BracketRight"},
    {"[", "BracketLeft"},      {"bracketleft", "BracketLeft"},
    {"-", "Minus"},            {"minus", "Minus"},
    {"=", "Equal"},            {"equal", "Equal"},
    {";", "Semicolon"},        {"semicolon", "Semicolon"},
    {"'", "Quote"},            {"quote", "Quote"},
    {"`", "Backquote"},        {"backquote", "Backquote"},
    {"\\", "Backslash"},       {"backslash", "Backslash"},
    {",", "Comma"},            {"comma", "Comma"},
    {".", "Period"},           {"period", "Period"},
    {"/", "Slash"},            {"slash", "Slash"},
    {"space", "Space"},        {"enter", "Enter"},
    {"return", "Enter"},       {"tab", "Tab"},
    {"escape", "Escape"},      {"esc", "Escape"},
    {"backspace", "Backspace"}, {"delete", "Delete"},
    {"insert", "Insert"},      {"home", "Home"},
    {"end", "End"},            {"pageup", "PageUp"},
    {"pagedown", "PageDown"},  {"arrowup", "ArrowUp"},
    {"up", "ArrowUp"},         {"arrowdown", "ArrowDown"},
    {"down", "ArrowDown"},     {"arrowleft", "ArrowLeft"},
    {"left", "ArrowLeft"},     {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},   {"printscreen", "PrintScreen"},
    {"scrolllock", "ScrollLock"}, {"pause", "Pause"},
    {"numpad0", "Numpad0"},    {"numpad1", "Numpad1"},
    {"numpad2", "Numpad2"},    {"numpad3", "Numpad3"},
    {"numpad4", "Numpad4"},    {"numpad5", "Numpad5"},
    {"numpad6", "Numpad6"},    {"numpad7", "Numpad7"},
    {"numpad8", "Numpad8"},    {"numpad9", "Numpad9"},
    {"numpadadd", "NumpadAdd"}, {"numpadsubtract", "NumpadSubtract"},
    {"numpadmultiply", "NumpadMultiply"}, {"numpaddivide", "NumpadDivide"},
    {"numpaddecimal", "NumpadDecimal"}, {"numpadenter", "NumpadEnter"},
    {"numpadequal", "NumpadEqual"}, {"contextmenu", "ContextMenu"},
    {"intlbackslash", "IntlBackslash"}, {"numlock", "NumLock"},
});

// Tries single letters and digits, then the spelled-out codes, then F-keys, and last the name
// table. Both "k" and "keyk" give "KeyK".
std::optional<std::string> key_code(std::string_view lower) {
  if (lower.size() == 1) {
    const char c = lower.front();
    // The arithmetic yields an int, so without the cast the format call would print a number
    // instead of the letter.
    if (c >= 'a' && c <= 'z') return fmt::format("Key{}", static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return fmt::format("Digit{}", c);
  }
  // The size test comes first so that index 3 is valid. This form lets "KeyK", as written by
  // shortcut_text, parse again.
  if (lower.size() == 4 && lower.starts_with("key") && lower[3] >= 'a' && lower[3] <= 'z') {
    return fmt::format("Key{}", static_cast<char>(lower[3] - 'a' + 'A'));
  }
  if (lower.size() == 6 && lower.starts_with("digit") && lower[5] >= '0' && lower[5] <= '9') {
    return fmt::format("Digit{}", lower[5]);
  }
  // A lone "f" has already matched as a letter. No name in the table has two or three characters
  // starting with f, so failing early in this branch hides none of them.
  if ((lower.size() == 2 || lower.size() == 3) && lower.front() == 'f') {
    int number = 0;
    for (const char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // The first-digit test rejects padded forms such as "f01", and the range rejects "f25". With
    // at most two digits the number cannot overflow.
    if (lower[1] != '0' && number >= 1 && number <= 24) return fmt::format("F{}", number);
    return std::nullopt;
  }
  // Punctuation keys also end up here. The plus sign has no entry, since the parser consumes it as
  // the separator.
  for (const auto& [name, code] : kKeyNames) {
    if (name == lower) return std::string(code);
  }
  return std::nullopt;
}

// Shared by three failures in parse_shortcut: a modifier after the key, a second key, and no key
// at all.
std::string format_error(std::string_view accelerator) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, "
      "for example: \"Shift + Alt + K\"",
      accelerator);
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view accelerator) {
  std::vector<std::string_view> tokens;
  // The loop pushes a token before testing for the end, so empty input still gives one empty
  // token, and "A+" gives "A" and an empty one. Both are then reported as empty tokens.
  for (std::size_t start = 0;;) {
    const auto plus = accelerator.find('+', start);
    // On the last token plus is npos, so the count is far too large and substr cuts it at the end
    // of the text.
    tokens.push_back(core::trim_white_space(accelerator.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Shortcut shortcut;
  bool have_key = false;
  for (const auto token : tokens) {
    if (token.empty()) return std::unexpected(fmt::format("Found empty token while parsing hotkey: {}", accelerator));
    const auto lower = core::ascii_lowercase(token);
    // Repeating a modifier is accepted: "Ctrl+Control+K" just sets the same flag twice.
    if (const auto modifier = modifier_named(lower)) {
      // A modifier after the key, as in "K+Ctrl", is a malformed accelerator.
      if (have_key) return std::unexpected(format_error(accelerator));
      switch (*modifier) {
        case Modifier::shift: shortcut.modifiers.shift = true; break;
        case Modifier::control: shortcut.modifiers.control = true; break;
        case Modifier::alt: shortcut.modifiers.alt = true; break;
        case Modifier::super: shortcut.modifiers.super = true; break;
      }
      continue;
    }
    if (have_key) return std::unexpected(format_error(accelerator));
    auto code = key_code(lower);
    // The message quotes the token in the caller's own casing, not the lower-cased copy used for
    // the lookup.
    if (!code) return std::unexpected(fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey", token));
    shortcut.code = std::move(*code);
    have_key = true;
  }
  // Reached when the text held modifiers only, such as "Ctrl+Shift".
  if (!have_key) return std::unexpected(format_error(accelerator));
  return shortcut;
}

// The modifier order is fixed whatever the input order, so equal shortcuts give equal text:
// "Alt+Shift+k" comes back as "shift+alt+KeyK". The names written here must stay among those
// modifier_named accepts, or the text no longer parses. With an empty code the text ends in a plus
// or is empty, and parse_shortcut rejects both.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers.shift) text += "shift+";
  if (shortcut.modifiers.control) text += "control+";
  if (shortcut.modifiers.alt) text += "alt+";
  if (shortcut.modifiers.super) text += "super+";
  text += shortcut.code;
  return text;
}

}  // namespace brelvano::platform
