#pragma once

// Global shortcuts: a registered shortcut calls its handler on every press and release of
// its keys, whichever window has the keyboard focus. On this desktop they are key grabs on
// the root window of GDK's display, made for every Lock and NumLock combination, so Caps
// Lock or Num Lock being on does not hide a shortcut. A held key fires once: the presses
// the server repeats while it is down are not passed on. Register, unregister and the
// handlers all run on the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/platform/shortcut.hpp"

namespace brelvano::platform {

enum class ShortcutState : std::uint8_t { pressed, released };

using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Main thread. The error is the system's own text, such as
  // "BadAccess: grabbed by another client" when another program holds the keys.
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                             ShortcutHandler handler) = 0;
  // Main thread. A shortcut that is not registered is an error.
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
  // Main thread. While suspended the keys reach the focused window as if nobody held them,
  // so that a window can record them, and no handler is called. Shortcuts still register
  // (a key another client holds is still refused) and unregister; lifting the suspension
  // takes the keys of every registered shortcut again. Repeating either state does nothing.
  virtual void set_suspended(bool suspended) = 0;
};

// The key grabs on GDK's default display; an error text when that display is not an X11
// one. Main thread, after GTK is initialised.
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts();

// Where a W3C code name sits on the keyboard: its XKB key name ("KeyZ" -> "AB01"), and the
// evdev keycode the X server gives that position when the keyboard has no key names
// ("KeyZ" -> 52). Empty and 0 for names outside the table.
std::string xkb_key_name_for_code(const std::string& code);
std::uint32_t evdev_keycode_for_code(const std::string& code);

}  // namespace brelvano::platform
