// Where each code name sits: the XKB key name a keyboard description gives the place, and the
// evdev keycode the grabs fall back to when the keyboard has no key names. The rows of the
// built-in shortcuts first, then the layout-sensitive places and the names outside the table.
#include "brelvano/platform/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brelvano::platform {
namespace {

struct PositionCase {
  const char* code;
  const char* xkb;
  std::uint32_t evdev;
};

TEST(KeyPositions, CodeNamesGiveTheirKeyNameAndTheirEvdevKeycode) {
  const PositionCase cases[] = {
      // The keys of the built-in shortcuts.
      {"KeyZ", "AB01", 52},
      {"KeyC", "AB03", 54},
      {"KeyP", "AD10", 33},
      {"BracketRight", "AD12", 35},
      {"KeyS", "AC02", 39},
      {"KeyF", "AC04", 41},
      {"KeyR", "AD04", 27},
      {"Digit1", "AE01", 10},
      {"Digit2", "AE02", 11},
      {"Digit3", "AE03", 12},
      {"Digit4", "AE04", 13},
      {"Digit5", "AE05", 14},
      {"Digit6", "AE06", 15},
      // Places whose letter moves with the layout, and named keys.
      {"KeyY", "AD06", 29},
      {"KeyQ", "AD01", 24},
      {"Digit0", "AE10", 19},
      {"Backquote", "TLDE", 49},
      {"IntlBackslash", "LSGT", 94},
      {"Space", "SPCE", 65},
      {"F5", "FK05", 71},
      {"F12", "FK12", 96},
      {"ArrowUp", "UP", 111},
      {"Numpad0", "KP0", 90},
      // Outside the table: no place.
      {"Hyper", "", 0},
      {"keyz", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xkb_key_name_for_code(c.code), c.xkb) << c.code;
    EXPECT_EQ(evdev_keycode_for_code(c.code), c.evdev) << c.code;
  }
}

}  // namespace
}  // namespace brelvano::platform
