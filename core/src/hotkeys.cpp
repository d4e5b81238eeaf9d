/*
 * Supplies the default key combinations and converts Hotkeys from and to JSON. read_hotkeys begins
 * with default_hotkeys and lets a RecordReader bind each JSON member to its field, while
 * hotkeys_to_json hands the writing to write_hotkeys.
 */
#include "brelvano/core/hotkeys.hpp"

#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"

namespace brelvano::core {

Hotkeys default_hotkeys() {
  Hotkeys h;
  h.undo = "Ctrl+Alt+Z";
  h.clearInk = "Ctrl+Alt+C";
  h.pause = "Ctrl+Alt+P";
  // Slot numbers start at 1 but list positions at 0, so the combination ending in 1 is the first
  // entry.
  for (int slot = 1; slot <= 6; ++slot) {
    h.focusSource.push_back("Ctrl+Alt+" + std::to_string(slot));
  }
  h.nextLayout = "Ctrl+Alt+]";
  h.openPicker = "Ctrl+Alt+S";
  h.focusActive = "Ctrl+Alt+F";
  h.toggleRemote = "Ctrl+Alt+R";
  return h;
}

JsonReadResult<Hotkeys> read_hotkeys(const Json& value) {
  // Must be filled before the reader binds the fields, since every member is read as Defaulted.
  Hotkeys h = default_hotkeys();
  constexpr auto D = MemberPresence::Defaulted;
  RecordReader r("Hotkeys");
  r.member("undo", D, h.undo, read_string)
      .member("clearInk", D, h.clearInk, read_string)
      .member("pause", D, h.pause, read_string)
      .member("focusSource", D, h.focusSource, read_string_list)
      .member("nextLayout", D, h.nextLayout, read_string)
      .member("openPicker", D, h.openPicker, read_string)
      .member("focusActive", D, h.focusActive, read_string)
      .alias("focusBoost")
      .member("toggleRemote", D, h.toggleRemote, read_string);
  return read_record(r, value, h);
}

Json hotkeys_to_json(const Hotkeys& hotkeys) {
  JsonValueBuilder builder;
  write_hotkeys(builder, hotkeys);
  return builder.take();
}

}  // namespace brelvano::core
