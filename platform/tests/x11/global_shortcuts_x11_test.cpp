// The key grabs on a real X server, driven by XTest presses (xdotool): one firing per
// physical press while the server repeats a held key, Caps Lock and Num Lock ignored, a key
// another client holds refused without leaving half a grab, a layout switch keeping the
// shortcut on its physical key, and the keys let go while suspended.
#include "brelvano/platform/global_shortcuts.hpp"

#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Runs a command of the test tools; the server queues what it sends for GDK to read later.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class KeyGrabs : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_x11_global_shortcuts();
    ASSERT_TRUE(made) << made.error();
    grabs = std::move(*made);
  }
  void TearDown() override {
    grabs.reset();
    (void)std::system("setxkbmap us >/dev/null 2>&1");
  }
  // Registers `text` and records its events as "pressed"/"released".
  void hold(const std::string& text) {
    auto shortcut = parse_shortcut(text);
    ASSERT_TRUE(shortcut) << shortcut.error();
    auto registered = grabs->register_shortcut(*shortcut, [this, text](const Shortcut& s, ShortcutState state) {
      events.push_back(shortcut_text(s) + (state == ShortcutState::pressed ? " pressed" : " released"));
    });
    ASSERT_TRUE(registered) << registered.error();
  }
  bool wait_for(std::size_t count) {
    return pump_until([&] { return events.size() >= count; }, 5s);
  }
  bool lock_on(unsigned int mask) {
    XkbStateRec rec{};
    XkbGetState(xdisplay(), XkbUseCoreKbd, &rec);
    return (rec.locked_mods & mask) != 0;
  }
  // The ModN bit the server gives Num Lock now.
  static unsigned int num_lock_mask() { return XkbKeysymToModifiers(xdisplay(), XK_Num_Lock); }

  // Counts the BadAccess errors a bare client's grabs meet (its errors never reach GDK).
  static int count_refusal(Display* /*display*/, XErrorEvent* error) {
    if (error->error_code == BadAccess) ++refused_grabs;
    return 0;
  }

  std::unique_ptr<GlobalShortcuts> grabs;
  std::vector<std::string> events;
  static inline int refused_grabs = 0;
};

TEST_F(KeyGrabs, APressFiresOnceAndAHeldKeyDoesNotFireAgain) {
  hold("Ctrl+Alt+]");
  run("xdotool key ctrl+alt+bracketright");
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(events, (std::vector<std::string>{"control+alt+BracketRight pressed", "control+alt+BracketRight released"}));
  events.clear();
  run("xdotool keydown ctrl+alt+bracketright; sleep 1; xdotool keyup ctrl+alt+bracketright");
  ASSERT_TRUE(wait_for(2));
  pump_for(300ms);
  EXPECT_EQ(events, (std::vector<std::string>{"control+alt+BracketRight pressed", "control+alt+BracketRight released"}));
  events.clear();
  run("xdotool key ctrl+bracketright alt+bracketright");
  pump_for(300ms);
  EXPECT_TRUE(events.empty()) << "other modifiers are other shortcuts";
}

TEST_F(KeyGrabs, CapsLockAndNumLockDoNotHideAShortcut) {
  hold("Ctrl+Alt+P");
  run("xdotool key Num_Lock Caps_Lock");
  ASSERT_NE(num_lock_mask(), 0u);
  ASSERT_TRUE(pump_until([&] { return lock_on(LockMask) && lock_on(num_lock_mask()); }, 5s))
      << "Caps Lock and Num Lock are both on";
  run("xdotool key ctrl+alt+p");
  const bool fired = wait_for(1);
  run("xdotool key Num_Lock Caps_Lock");
  ASSERT_TRUE(fired);
  EXPECT_EQ(events.front(), "control+alt+KeyP pressed");
}

TEST_F(KeyGrabs, AKeyAnotherClientHoldsIsRefusedWholeAndFreeOnceItLetsGo) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode r = XKeysymToKeycode(other, XK_r);
  // Only the plain variant: three of our four grabs would succeed and must be undone.
  XGrabKey(other, r, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto shortcut = parse_shortcut("Ctrl+Alt+R");
  ASSERT_TRUE(shortcut);
  const auto refused = grabs->register_shortcut(*shortcut, [](const Shortcut&, ShortcutState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "BadAccess: grabbed by another client");
  EXPECT_FALSE(grabs->unregister_shortcut(*shortcut)) << "nothing of it stayed registered";
  // On the server: a third client can take the Lock and NumLock variants while `other` still
  // holds the plain one, so none of the grabs our refused registration made is left.
  {
    Display* third = XOpenDisplay(nullptr);
    ASSERT_NE(third, nullptr);
    const unsigned int num_lock = num_lock_mask();
    ASSERT_NE(num_lock, 0u);
    XSync(third, False);
    refused_grabs = 0;
    const auto previous = XSetErrorHandler(&KeyGrabs::count_refusal);
    for (const unsigned int variant : {static_cast<unsigned int>(LockMask), num_lock, LockMask | num_lock}) {
      XGrabKey(third, r, ControlMask | Mod1Mask | variant, DefaultRootWindow(third), False, GrabModeAsync,
               GrabModeAsync);
    }
    XSync(third, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(refused_grabs, 0) << "a variant of ours outlived the refusal";
    // And `other`'s plain grab is still its own: a fourth try at it is refused.
    XSetErrorHandler(&KeyGrabs::count_refusal);
    XGrabKey(third, r, ControlMask | Mod1Mask, DefaultRootWindow(third), False, GrabModeAsync, GrabModeAsync);
    XSync(third, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(refused_grabs, 1);
    XCloseDisplay(third);
  }
  XCloseDisplay(other);
  hold("Ctrl+Alt+R");
  run("xdotool key ctrl+alt+r");
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(events.front(), "control+alt+KeyR pressed");
}

TEST_F(KeyGrabs, AfterALayoutSwitchTheShortcutStaysOnItsPhysicalKey) {
  hold("Ctrl+Alt+Z");
  LogCapture log("brelvano_platform::shortcuts");
  run("setxkbmap de");
  // The keyboard change notices, then one look at the grabs: the key under KeyZ's name is the
  // same keycode, so the grab is kept as it is, never let go in between.
  const auto looked = [&] {
    std::vector<std::string> found;
    for (const auto& line : log.lines()) {
      if (line.find("grabbed again after a keyboard change") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  ASSERT_TRUE(pump_until([&] { return !looked().empty(); }, 5s));
  pump_for(200ms);
  for (const auto& line : looked()) EXPECT_EQ(line, "shortcuts: 0 of 1 grabbed again after a keyboard change");
  run("xdotool key ctrl+alt+y");  // German's Y sits where US has Z
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(events.front(), "control+alt+KeyZ pressed");
  events.clear();
  run("xdotool key ctrl+alt+z");
  pump_for(300ms);
  EXPECT_TRUE(events.empty()) << "German's Z is another key";
}

// The fallback table against the server's own key names: on an evdev keyboard, which this
// server has, each built-in key's evdev keycode is the keycode its XKB name is on.
TEST_F(KeyGrabs, TheEvdevFallbackIsTheKeyTheKeyboardNamesForEachBuiltInKey) {
  XkbDescPtr keyboard = XkbGetMap(xdisplay(), 0, XkbUseCoreKbd);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_EQ(XkbGetNames(xdisplay(), XkbKeyNamesMask, keyboard), Success);
  const auto keycode_named = [&](const std::string& name) {
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
      if (std::string(keyboard->names->keys[keycode].name, strnlen(keyboard->names->keys[keycode].name,
                                                                   XkbKeyNameLength)) == name) {
        return static_cast<std::uint32_t>(keycode);
      }
    }
    return 0U;
  };
  for (const char* code : {"KeyZ", "KeyC", "KeyP", "BracketRight", "KeyS", "KeyF", "KeyR", "Digit1", "Digit2",
                           "Digit3", "Digit4", "Digit5", "Digit6"}) {
    EXPECT_EQ(keycode_named(xkb_key_name_for_code(code)), evdev_keycode_for_code(code)) << code;
  }
  XkbFreeKeyboard(keyboard, 0, True);
}

// Suspended, the keys are the server's to give: a press fires nothing of ours and another
// client may grab them; a registration still meets another client's grab, and a key
// registered meanwhile is taken with the others once the suspension is lifted.
TEST_F(KeyGrabs, WhileSuspendedTheKeysAreFreeAndAllAreTakenAgainAfter) {
  hold("Ctrl+Alt+Z");
  grabs->set_suspended(true);
  run("xdotool key ctrl+alt+z");
  pump_for(300ms);
  EXPECT_TRUE(events.empty());

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode z = XKeysymToKeycode(other, XK_z);
  const KeyCode r = XKeysymToKeycode(other, XK_r);
  refused_grabs = 0;
  const auto previous = XSetErrorHandler(&KeyGrabs::count_refusal);
  XGrabKey(other, z, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XGrabKey(other, r, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(previous);
  EXPECT_EQ(refused_grabs, 0) << "a suspended key is still grabbed";
  const auto refused = grabs->register_shortcut(*parse_shortcut("Ctrl+Alt+R"), [](const Shortcut&, ShortcutState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "BadAccess: grabbed by another client");
  hold("Ctrl+Alt+F");
  run("xdotool key ctrl+alt+f");
  pump_for(300ms);
  EXPECT_TRUE(events.empty()) << "a key registered while suspended is not grabbed yet";
  XCloseDisplay(other);

  grabs->set_suspended(false);
  run("xdotool key ctrl+alt+z ctrl+alt+f");
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(events, (std::vector<std::string>{"control+alt+KeyZ pressed", "control+alt+KeyZ released",
                                              "control+alt+KeyF pressed", "control+alt+KeyF released"}));
}

TEST_F(KeyGrabs, AnUnregisteredShortcutFiresNoMore) {
  hold("Ctrl+Alt+F");
  ASSERT_TRUE(grabs->unregister_shortcut(*parse_shortcut("Ctrl+Alt+F")));
  run("xdotool key ctrl+alt+f");
  pump_for(300ms);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace brelvano::platform
