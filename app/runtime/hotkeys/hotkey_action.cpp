/*
 * Gives an action two names through parallel switches over its kind: a text label, which can carry
 * the source index or the combo id, and a fixed usage name, which drops both. Only the combo id
 * passes through the quoting helper, so a line break in it cannot split the label. Neither switch
 * has a default case; the return after each gives a kind outside the enumerators the undo name.
 */
#include "runtime/hotkeys/hotkey_action.hpp"

#include <fmt/format.h>

namespace brelvano::app {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Through a signed char, bytes from 0x80 up would be negative and pass the test below 0x20,
    // and UTF-8 text would be escaped byte by byte.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string hotkey_action_label(const HotkeyAction& action) {
  using Kind = HotkeyAction::Kind;
  switch (action.kind) {
    case Kind::undo: return "Undo";
    case Kind::clear_ink: return "ClearInk";
    case Kind::pause: return "Pause";
    case Kind::focus_source: return fmt::format("FocusSource({})", action.index);
    case Kind::next_layout: return "NextLayout";
    case Kind::open_picker: return "OpenPicker";
    case Kind::focus_active_window: return "FocusActive";
    case Kind::toggle_remote: return "ToggleRemote";
    case Kind::start_combo: return fmt::format("Combo({})", quoted(action.combo_id));
  }
  return "Undo";
}

analytics::HotkeyName hotkey_usage_name(const HotkeyAction& action) {
  using Kind = HotkeyAction::Kind;
  using Name = analytics::HotkeyName;
  switch (action.kind) {
    case Kind::undo: return Name::Undo;
    case Kind::clear_ink: return Name::ClearInk;
    case Kind::pause: return Name::Pause;
    case Kind::focus_source: return Name::FocusSource;
    case Kind::next_layout: return Name::NextLayout;
    case Kind::open_picker: return Name::OpenPicker;
    case Kind::focus_active_window: return Name::Focus;
    case Kind::toggle_remote: return Name::ToggleRemote;
    case Kind::start_combo: return Name::Combo;
  }
  return Name::Undo;
}

}  // namespace brelvano::app
