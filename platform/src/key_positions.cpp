// The physical place of each W3C code name: the XKB key name that keyboard descriptions give
// that place, and the keycode of the evdev driver, which is the Linux input code plus 8.
#include <array>
#include <string>
#include <string_view>

#include "brelvano/platform/global_shortcuts.hpp"

namespace brelvano::platform {
namespace {

// One row of the table. Rows are filled by position, so the field order matters: swapping the two
// names would still compile. Both are views of string literals, which live as long as the program.
struct KeyPosition {
  std::string_view code;
  // In the main block the letters name the row and the digits the place in it from the left: AD01
  // is Q, AD02 is W, and AC01 is A one row below.
  std::string_view xkb;
  // The offset of 8 is already added: Q is input code 16, so its row holds 24.
  std::uint32_t evdev;
};

// These are places, not characters: on a French AZERTY layout the key at AD01 types A, yet its
// code is still KeyQ. The numbers follow the input codes, so jumps are normal, as from F10 at 76
// to F11 at 95. Modifier keys such as ShiftLeft have no row, so a lookup of one finds nothing. The
// array's length is deduced, so a new row needs no count changed.
constexpr std::array kPositions = {
    KeyPosition{"KeyQ", "AD01", 24},         KeyPosition{"KeyW", "AD02", 25},
    KeyPosition{"KeyE", "AD03", 26},         KeyPosition{"KeyR", "AD04", 27},
    KeyPosition{"KeyT", "AD05", 28},         KeyPosition{"KeyY", "AD06", 29},
    KeyPosition{"KeyU", "AD07", 30},         KeyPosition{"KeyI", "AD08", 31},
    KeyPosition{"KeyO", "AD09", 32},         KeyPosition{"KeyP", "AD10", 33},
    KeyPosition{"BracketLeft", "AD11", 34},  KeyPosition{"BracketRight", "AD12", 35},
    KeyPosition{"KeyA", "AC01", 38},         KeyPosition{"KeyS", "AC02", 39},
    KeyPosition{"KeyD", "AC03", 40},         KeyPosition{"KeyF", "AC04", 41},
    KeyPosition{"KeyG", "AC05", 42},         KeyPosition{"KeyH", "AC06", 43},
    KeyPosition{"KeyJ", "AC07", 44},         KeyPosition{"KeyK", "AC08", 45},
    KeyPosition{"KeyL", "AC09", 46},         KeyPosition{"Semicolon", "AC10", 47},
    KeyPosition{"Quote", "AC11", 48},        KeyPosition{"Backquote", "TLDE", 49},
    KeyPosition{"Backslash", "BKSL", 51},    KeyPosition{"KeyZ", "AB01", 52},
    KeyPosition{"KeyX", "AB02", 53},         KeyPosition{"KeyC", "AB03", 54},
    KeyPosition{"KeyV", "AB04", 55},         KeyPosition{"KeyB", "AB05", 56},
    KeyPosition{"KeyN", "AB06", 57},         KeyPosition{"KeyM", "AB07", 58},
    KeyPosition{"Comma", "AB08", 59},        KeyPosition{"Period", "AB09", 60},
    KeyPosition{"Slash", "AB10", 61},        KeyPosition{"IntlBackslash", "LSGT", 94},
    KeyPosition{"Digit1", "AE01", 10},       KeyPosition{"Digit2", "AE02", 11},
    KeyPosition{"Digit3", "AE03", 12},       KeyPosition{"Digit4", "AE04", 13},
    KeyPosition{"Digit5", "AE05", 14},       KeyPosition{"Digit6", "AE06", 15},
    KeyPosition{"Digit7", "AE07", 16},       KeyPosition{"Digit8", "AE08", 17},
    KeyPosition{"Digit9", "AE09", 18},       KeyPosition{"Digit0", "AE10", 19},
    KeyPosition{"Minus", "AE11", 20},        KeyPosition{"Equal", "AE12", 21},
    KeyPosition{"Escape", "ESC", 9},         KeyPosition{"Backspace", "BKSP", 22},
    KeyPosition{"Tab", "TAB", 23},           KeyPosition{"Enter", "RTRN", 36},
    KeyPosition{"Space", "SPCE", 65},        KeyPosition{"NumLock", "NMLK", 77},
    KeyPosition{"ScrollLock", "SCLK", 78},   KeyPosition{"PrintScreen", "PRSC", 107},
    KeyPosition{"Pause", "PAUS", 127},       KeyPosition{"ContextMenu", "MENU", 135},
    KeyPosition{"Home", "HOME", 110},        KeyPosition{"ArrowUp", "UP", 111},
    KeyPosition{"PageUp", "PGUP", 112},      KeyPosition{"ArrowLeft", "LEFT", 113},
    KeyPosition{"ArrowRight", "RGHT", 114},  KeyPosition{"End", "END", 115},
    KeyPosition{"ArrowDown", "DOWN", 116},   KeyPosition{"PageDown", "PGDN", 117},
    KeyPosition{"Insert", "INS", 118},       KeyPosition{"Delete", "DELE", 119},
    KeyPosition{"Numpad7", "KP7", 79},       KeyPosition{"Numpad8", "KP8", 80},
    KeyPosition{"Numpad9", "KP9", 81},       KeyPosition{"NumpadSubtract", "KPSU", 82},
    KeyPosition{"Numpad4", "KP4", 83},       KeyPosition{"Numpad5", "KP5", 84},
    KeyPosition{"Numpad6", "KP6", 85},       KeyPosition{"NumpadAdd", "KPAD", 86},
    KeyPosition{"Numpad1", "KP1", 87},       KeyPosition{"Numpad2", "KP2", 88},
    KeyPosition{"Numpad3", "KP3", 89},       KeyPosition{"Numpad0", "KP0", 90},
    KeyPosition{"NumpadDecimal", "KPDL", 91}, KeyPosition{"NumpadEnter", "KPEN", 104},
    KeyPosition{"NumpadDivide", "KPDV", 106}, KeyPosition{"NumpadMultiply", "KPMU", 63},
    KeyPosition{"NumpadEqual", "KPEQ", 125},
    KeyPosition{"F1", "FK01", 67},           KeyPosition{"F2", "FK02", 68},
    KeyPosition{"F3", "FK03", 69},           KeyPosition{"F4", "FK04", 70},
    KeyPosition{"F5", "FK05", 71},           KeyPosition{"F6", "FK06", 72},
    KeyPosition{"F7", "FK07", 73},           KeyPosition{"F8", "FK08", 74},
    KeyPosition{"F9", "FK09", 75},           KeyPosition{"F10", "FK10", 76},
    KeyPosition{"F11", "FK11", 95},          KeyPosition{"F12", "FK12", 96},
    KeyPosition{"F13", "FK13", 191},         KeyPosition{"F14", "FK14", 192},
    KeyPosition{"F15", "FK15", 193},         KeyPosition{"F16", "FK16", 194},
    KeyPosition{"F17", "FK17", 195},         KeyPosition{"F18", "FK18", 196},
    KeyPosition{"F19", "FK19", 197},         KeyPosition{"F20", "FK20", 198},
    KeyPosition{"F21", "FK21", 199},         KeyPosition{"F22", "FK22", 200},
    KeyPosition{"F23", "FK23", 201},         KeyPosition{"F24", "FK24", 202},
};

// Scans the table in order and returns the first match, or null when the code is not listed. The
// pointer aims into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const KeyPosition* find(const std::string& code) {
  for (const auto& position : kPositions) {
    // The match is exact and case-sensitive: "KeyQ" is found, "keyq" and "Q" are not.
    if (position.code == code) return &position;
  }
  return nullptr;
}

}  // namespace

// Copies the key name out of the table, so "Enter" gives "RTRN". An unlisted code gives an empty
// string, a value that no row holds, so callers can tell it from a real name.
std::string xkb_key_name_for_code(const std::string& code) {
  const auto* found = find(code);
  return found != nullptr ? std::string(found->xkb) : std::string();
}

// Gives the keycode with the offset included: "Escape", input code 1, gives 9. An unlisted code
// gives 0, which cannot be mistaken for a listed key, as 9 is the lowest number in the table.
std::uint32_t evdev_keycode_for_code(const std::string& code) {
  const auto* found = find(code);
  return found != nullptr ? found->evdev : 0;
}

}  // namespace brelvano::platform
