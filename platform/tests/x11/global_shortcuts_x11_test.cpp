// The key grabs on a real X server, driven by XTest presses (xdotool): one firing per
// physical press while the server repeats a held key, Caps Lock and Num Lock ignored, a key
// another client holds refused without leaving half a grab, and a layout switch keeping the
// shortcut on its physical key.
#include "brelvano/platform/global_shortcuts.hpp"

#include <gtest/gtest.h>
#include <X11/XKBlib.h>

#include <cstdlib>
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

  std::unique_ptr<GlobalShortcuts> grabs;
  std::vector<std::string> events;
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
  pump_for(200ms);
  ASSERT_TRUE(lock_on(LockMask));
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
  XCloseDisplay(other);
  hold("Ctrl+Alt+R");
  run("xdotool key ctrl+alt+r");
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(events.front(), "control+alt+KeyR pressed");
}

TEST_F(KeyGrabs, AfterALayoutSwitchTheShortcutStaysOnItsPhysicalKey) {
  hold("Ctrl+Alt+Z");
  run("setxkbmap de");
  pump_for(500ms);  // the keyboard change notices, then the regrab
  run("xdotool key ctrl+alt+y");  // German's Y sits where US has Z
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(events.front(), "control+alt+KeyZ pressed");
  events.clear();
  run("xdotool key ctrl+alt+z");
  pump_for(300ms);
  EXPECT_TRUE(events.empty()) << "German's Z is another key";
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
