// Global shortcuts as passive key grabs on the root window of GDK's display. A shortcut names
// a physical key (a W3C code), found through the keyboard's XKB key names so that it stays on
// the same key whatever the layout; keyboards without names fall back to evdev's keycodes.
// Each shortcut is grabbed four times, with and without Lock and NumLock, inside GDK's error
// trap with a round trip, so that a grab another client holds comes back as BadAccess instead
// of reaching GDK's handler, which would end the program; a shortcut is all four grabs or
// none. The server repeats a held key; detectable auto-repeat turns the repeats into presses
// without releases, which are dropped until the release, so one press fires once. While the
// grabs are suspended (a shortcut being recorded in one of our windows) the table stays and
// only the server's grabs go; a registration then still tries its grabs, to learn whether
// another client holds the keys, and lets them go at once.
#include <gdk/gdkx.h>
#include <glib.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brelvano/platform/global_shortcuts.hpp"
#include "log.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kLogShortcuts = "brelvano_platform::shortcuts";

struct ModifierBits {
  unsigned int alt = Mod1Mask;
  unsigned int super = Mod4Mask;
  unsigned int num_lock = Mod2Mask;
};

// Which ModN bits carry Alt, Super and NumLock in the server's modifier map now.
ModifierBits read_modifier_bits(Display* display) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return bits;
  std::optional<unsigned int> alt;
  std::optional<unsigned int> super;
  std::optional<unsigned int> num_lock;
  for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + k];
      if (keycode == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, 0);
      const unsigned int mask = 1U << modifier;
      if ((sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) && !alt) alt = mask;
      if ((sym == XK_Super_L || sym == XK_Super_R) && !super) super = mask;
      if (sym == XK_Num_Lock && !num_lock) num_lock = mask;
    }
  }
  XFreeModifiermap(map);
  if (alt) bits.alt = *alt;
  if (super) bits.super = *super;
  if (num_lock) bits.num_lock = *num_lock;
  return bits;
}

// The keycode at the XKB key name `name` (or one of its aliases) of the core keyboard.
std::optional<KeyCode> keycode_by_xkb_name(Display* display, const std::string& name) {
  if (name.empty()) return std::nullopt;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return std::nullopt;
  std::optional<KeyCode> found;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success && keyboard->names != nullptr &&
      keyboard->names->keys != nullptr) {
    const auto same = [&](const char* key_name) {
      return std::strncmp(key_name, name.c_str(), XkbKeyNameLength) == 0;
    };
    std::string real = name;
    for (int i = 0; i < keyboard->names->num_key_aliases && keyboard->names->key_aliases != nullptr; ++i) {
      if (same(keyboard->names->key_aliases[i].alias)) {
        real.assign(keyboard->names->key_aliases[i].real,
                    strnlen(keyboard->names->key_aliases[i].real, XkbKeyNameLength));
        break;
      }
    }
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code && !found; ++keycode) {
      if (std::strncmp(keyboard->names->keys[keycode].name, name.c_str(), XkbKeyNameLength) == 0 ||
          std::strncmp(keyboard->names->keys[keycode].name, real.c_str(), XkbKeyNameLength) == 0) {
        found = static_cast<KeyCode>(keycode);
      }
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return found;
}

std::string x_error_text(Display* display, int code) {
  if (code == BadAccess) return "BadAccess: grabbed by another client";
  std::array<char, 128> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return fmt::format("X error {}: {}", code, text.data());
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(GdkDisplay* display)
      : display_(display), xdisplay_(GDK_DISPLAY_XDISPLAY(display)), root_(DefaultRootWindow(xdisplay_)) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
    if (supported == False) {
      log_target(kLogShortcuts)->warn("shortcuts: the X server cannot mark repeated keys; a held key may fire again");
    }
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(xdisplay_, &opcode, &xkb_event_base_, &error_base, &major, &minor) != False) {
      XkbSelectEvents(xdisplay_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
      xkb_event_base_ = -1;
    }
    bits_ = read_modifier_bits(xdisplay_);
    gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
  }

  ~X11GlobalShortcuts() override {
    gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
    if (regrab_source_ != 0) g_source_remove(regrab_source_);
    if (!suspended_) {
      for (auto& [text, grab] : grabs_) ungrab(grab);
    }
    XFlush(xdisplay_);
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    const std::string text = shortcut_text(shortcut);
    if (grabs_.contains(text)) return std::unexpected(std::string("already registered by this program"));
    Grab grab{shortcut, 0, 0, std::move(handler), false};
    if (auto placed = place(grab); !placed) return std::unexpected(placed.error());
    if (auto grabbed = take(grab); !grabbed) return std::unexpected(grabbed.error());
    if (suspended_) ungrab(grab);
    grabs_.emplace(text, std::move(grab));
    return {};
  }

  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
    const auto found = grabs_.find(shortcut_text(shortcut));
    if (found == grabs_.end()) return std::unexpected(std::string("not registered"));
    if (!suspended_) ungrab(found->second);
    grabs_.erase(found);
    return {};
  }

  void set_suspended(bool suspended) override {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    if (suspended) {
      for (auto& [text, grab] : grabs_) {
        ungrab(grab);
        grab.down = false;
      }
      log_target(kLogShortcuts)->debug("shortcuts: {} let go", grabs_.size());
      return;
    }
    std::size_t taken = 0;
    for (auto& [text, grab] : grabs_) {
      if (grab.keycode == 0) continue;
      if (auto grabbed = take(grab); !grabbed) {
        // Another client took the keys meanwhile; the next keyboard change tries again.
        grab.keycode = 0;
        log_target(kLogShortcuts)->warn("shortcuts: {} could not be taken again: {}", text, grabbed.error());
        continue;
      }
      ++taken;
    }
    log_target(kLogShortcuts)->debug("shortcuts: {} of {} taken again", taken, grabs_.size());
  }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;      // 0 while the key is on no key of this keyboard
    unsigned int mask = 0;    // Shift, Control and the Alt and Super bits
    ShortcutHandler handler;
    bool down = false;        // pressed, release not seen yet
  };

  static std::array<unsigned int, 4> lock_variants(unsigned int num_lock) {
    return {0U, static_cast<unsigned int>(LockMask), num_lock, LockMask | num_lock};
  }

  // Finds the grab's keycode and modifier bits on the keyboard as it is now.
  std::expected<void, std::string> place(Grab& grab) const {
    const std::string& code = grab.shortcut.code;
    auto keycode = keycode_by_xkb_name(xdisplay_, xkb_key_name_for_code(code));
    if (!keycode) {
      const auto evdev = evdev_keycode_for_code(code);
      int min_keycode = 0;
      int max_keycode = 0;
      XDisplayKeycodes(xdisplay_, &min_keycode, &max_keycode);
      if (evdev != 0 && static_cast<int>(evdev) >= min_keycode && static_cast<int>(evdev) <= max_keycode) {
        keycode = static_cast<KeyCode>(evdev);
      }
    }
    if (!keycode) return std::unexpected(fmt::format("no key {} on this keyboard", code));
    grab.keycode = *keycode;
    const auto& m = grab.shortcut.modifiers;
    grab.mask = (m.shift ? ShiftMask : 0U) | (m.control ? ControlMask : 0U) | (m.alt ? bits_.alt : 0U) |
                (m.super ? bits_.super : 0U);
    return {};
  }

  // All four grabs or none.
  std::expected<void, std::string> take(const Grab& grab) {
    gdk_x11_display_error_trap_push(display_);
    for (const unsigned int variant : lock_variants(bits_.num_lock)) {
      XGrabKey(xdisplay_, grab.keycode, grab.mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(xdisplay_, False);
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error == 0) return {};
    ungrab(grab);
    return std::unexpected(x_error_text(xdisplay_, error));
  }

  // Only this client's grabs go; another client's on the same keys stay.
  void ungrab(const Grab& grab) { ungrab(grab, bits_.num_lock); }
  void ungrab(const Grab& grab, unsigned int num_lock) {
    if (grab.keycode == 0) return;
    gdk_x11_display_error_trap_push(display_);
    for (const unsigned int variant : lock_variants(num_lock)) {
      XUngrabKey(xdisplay_, grab.keycode, grab.mask | variant, root_);
    }
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* xevent = static_cast<XEvent*>(native);
    if (xevent->type == KeyPress || xevent->type == KeyRelease) return self->on_key(xevent->xkey);
    const bool keyboard_changed =
        xevent->type == MappingNotify ||
        (self->xkb_event_base_ >= 0 && xevent->type == self->xkb_event_base_ &&
         (reinterpret_cast<XkbAnyEvent*>(xevent)->xkb_type == XkbNewKeyboardNotify ||
          reinterpret_cast<XkbAnyEvent*>(xevent)->xkb_type == XkbMapNotify));
    if (keyboard_changed) self->schedule_regrab();
    return GDK_FILTER_CONTINUE;
  }

  GdkFilterReturn on_key(const XKeyEvent& key) {
    if (key.window != root_) return GDK_FILTER_CONTINUE;
    const unsigned int relevant = ShiftMask | ControlMask | bits_.alt | bits_.super;
    for (auto& [text, grab] : grabs_) {
      if (grab.keycode != key.keycode) continue;
      if (key.type == KeyPress) {
        if ((key.state & relevant) != grab.mask) continue;
        if (grab.down) return GDK_FILTER_REMOVE;  // the server's repeat of a held key
        grab.down = true;
        deliver(grab, ShortcutState::pressed);
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may be let go before the key: the release is matched by the key alone.
      if (!grab.down) continue;
      grab.down = false;
      deliver(grab, ShortcutState::released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // The handler may register or unregister shortcuts: it gets copies, not the table's entry.
  static void deliver(const Grab& grab, ShortcutState state) {
    const ShortcutHandler handler = grab.handler;
    const Shortcut shortcut = grab.shortcut;
    if (handler) handler(shortcut, state);
  }

  // A layout switch or a new keyboard sends several notices at once; one regrab answers them.
  void schedule_regrab() {
    if (regrab_source_ != 0) return;
    regrab_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<X11GlobalShortcuts*>(data);
          self->regrab_source_ = 0;
          self->regrab();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Most notices change nothing a grab depends on: the server also sends them when key
  // events start coming from another keyboard device (a second keyboard, or XTest), with the
  // same keymap. Those grabs stay as they are; letting them go and taking them again would
  // leave a moment in which the press that caused the notice reaches the focused window.
  void regrab() {
    const unsigned int old_num_lock = bits_.num_lock;
    bits_ = read_modifier_bits(xdisplay_);
    std::size_t moved = 0;
    for (auto& [text, grab] : grabs_) {
      Grab placed_now{grab.shortcut, 0, 0, {}, false};
      const auto placed = place(placed_now);
      if (suspended_) {
        // Nothing is grabbed now: only where the keys are is kept, for the end of the suspension.
        grab.keycode = placed ? placed_now.keycode : 0;
        grab.mask = placed_now.mask;
        continue;
      }
      if (placed && grab.keycode != 0 && placed_now.keycode == grab.keycode && placed_now.mask == grab.mask &&
          bits_.num_lock == old_num_lock) {
        continue;
      }
      ++moved;
      ungrab(grab, old_num_lock);
      grab.down = false;
      grab.keycode = 0;
      if (!placed) {
        log_target(kLogShortcuts)->warn("shortcuts: {} after a keyboard change: {}", text, placed.error());
        continue;
      }
      grab.keycode = placed_now.keycode;
      grab.mask = placed_now.mask;
      if (auto grabbed = take(grab); !grabbed) {
        grab.keycode = 0;
        log_target(kLogShortcuts)->warn("shortcuts: {} after a keyboard change: {}", text, grabbed.error());
      }
    }
    log_target(kLogShortcuts)->debug("shortcuts: {} of {} grabbed again after a keyboard change", moved, grabs_.size());
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  Window root_;
  int xkb_event_base_ = -1;
  ModifierBits bits_;
  std::map<std::string, Grab> grabs_;
  guint regrab_source_ = 0;
  bool suspended_ = false;
};

}  // namespace

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  }
  return std::make_unique<X11GlobalShortcuts>(display);
}

}  // namespace brelvano::platform
