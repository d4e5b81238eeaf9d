#pragma once

// The global hot keys of the fixed actions: accelerator texts such as
// "Ctrl+Alt+Z", kept exactly as given (not trimmed, parsed or checked here;
// the hot-key runtime trims them and treats a blank text as "no hot key").

#include <string>
#include <vector>

#include "brelvano/core/json_fwd.hpp"

namespace brelvano::core {

struct Hotkeys {
  std::string undo;
  std::string clearInk;
  std::string pause;
  // Entry n focuses source n + 1. Exactly six in a record in force
  // (validate_settings); a record only read may hold any number.
  std::vector<std::string> focusSource;
  std::string nextLayout;
  std::string openPicker;
  std::string focusActive;
  std::string toggleRemote;

  bool operator==(const Hotkeys&) const = default;
};

// "Ctrl+Alt+Z", "Ctrl+Alt+C", "Ctrl+Alt+P", "Ctrl+Alt+1".."Ctrl+Alt+6",
// "Ctrl+Alt+]", "Ctrl+Alt+S", "Ctrl+Alt+F", "Ctrl+Alt+R".
[[nodiscard]] Hotkeys default_hotkeys();

// Object (alias "focusBoost" for focusActive; both present is a duplicate
// error) or array of up to eight values; missing members take their defaults.
[[nodiscard]] JsonReadResult<Hotkeys> read_hotkeys(const Json& value);

// The record as an in-memory object.
[[nodiscard]] Json hotkeys_to_json(const Hotkeys& hotkeys);

// Writer for JsonWriter / JsonValueBuilder: all eight members in order.
template <class W>
void write_hotkeys(W& w, const Hotkeys& h) {
  w.begin_object();
  w.key("undo");
  w.value_string(h.undo);
  w.key("clearInk");
  w.value_string(h.clearInk);
  w.key("pause");
  w.value_string(h.pause);
  w.key("focusSource");
  w.begin_array();
  for (const auto& text : h.focusSource) {
    w.value_string(text);
  }
  w.end_array();
  w.key("nextLayout");
  w.value_string(h.nextLayout);
  w.key("openPicker");
  w.value_string(h.openPicker);
  w.key("focusActive");
  w.value_string(h.focusActive);
  w.key("toggleRemote");
  w.value_string(h.toggleRemote);
  w.end_object();
}

}  // namespace brelvano::core
