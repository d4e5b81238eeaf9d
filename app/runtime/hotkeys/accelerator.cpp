/*
 * Reads accelerator strings in two independent ways. One hands the trimmed text to the platform
 * parser and returns its shortcut together with the canonical text. The other splits at each plus
 * sign, maps modifier aliases to one name, and rebuilds the text in a fixed order, so different
 * spellings of one combination compare equal. Texts from the two readings differ in form and must
 * not be compared with each other.
 */
#include "runtime/hotkeys/accelerator.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brelvano/core/text.hpp"

namespace brelvano::app {
namespace {

// Longer pieces are refused before they are looked at: no key or modifier name is longer.
constexpr std::size_t kMaxPieceBytes = 16;

// The comparison names of the modifiers. "commandorctrl" and "cmdorcontrol", which the
// shortcut parser also reads as a modifier, are keys here; such a text is refused with
// "needs exactly one key" rather than stored.
std::string_view comparison_name(std::string_view lower) {
  static constexpr auto kAliases = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"option", "alt"},
      {"command", "cmd"},
      {"super", "cmd"},
      {"meta", "cmd"},
      {"control", "ctrl"},
      {"commandorcontrol", "cmdorctrl"},
  });
  for (const auto& [written, name] : kAliases) {
    if (written == lower) return name;
  }
  return lower;
}

bool is_modifier(std::string_view name) {
  return name == "alt" || name == "cmd" || name == "ctrl" || name == "shift" || name == "cmdorctrl";
}

}  // namespace

std::expected<ParsedAccelerator, CommandError> parse_accelerator(std::string_view accelerator) {
  auto shortcut = platform::parse_shortcut(core::trim_white_space(accelerator));
  if (!shortcut) {
    return std::unexpected(
        CommandError::invalid_argument(fmt::format("invalid hotkey \"{}\": {}", accelerator, shortcut.error())));
  }
  // Taken before the shortcut is moved into the result.
  auto canonical = platform::shortcut_text(*shortcut);
  return ParsedAccelerator{std::move(canonical), std::move(*shortcut)};
}

std::expected<std::string, std::string> normalize_accelerator(std::string_view accelerator) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const auto plus = accelerator.find('+', start);
    // For the last piece `plus` is npos, so the length is larger than what remains and substr
    // stops at the end of the text.
    const auto piece = core::to_lower_full(core::trim_white_space(accelerator.substr(start, plus - start)));
    pieces.emplace_back(comparison_name(piece));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Empty pieces come from an empty text or from a leading, trailing or doubled plus, so the plus
  // sign itself cannot be written as the key.
  if (std::ranges::any_of(pieces, [](const std::string& p) { return p.empty() || p.size() > kMaxPieceBytes; })) {
    return std::unexpected(fmt::format("\"{}\" is not a valid shortcut", accelerator));
  }
  std::vector<std::string> modifiers;
  std::vector<std::string> keys;
  for (auto& piece : pieces) (is_modifier(piece) ? modifiers : keys).push_back(std::move(piece));
  if (keys.size() != 1) return std::unexpected(fmt::format("\"{}\" needs exactly one key", accelerator));
  if (modifiers.empty()) {
    return std::unexpected(fmt::format("\"{}\" needs at least one modifier (Ctrl, Alt, Shift or Cmd)", accelerator));
  }
  // Sorting comes first because `unique` drops only neighbouring repeats: "Command+Shift+Cmd+K"
  // becomes cmd, cmd, shift and ends as "cmd+shift+k".
  std::ranges::sort(modifiers);
  const auto repeats = std::ranges::unique(modifiers);
  modifiers.erase(repeats.begin(), repeats.end());
  std::string text;
  for (const auto& modifier : modifiers) text += modifier + "+";
  text += keys.front();
  return text;
}

}  // namespace brelvano::app
