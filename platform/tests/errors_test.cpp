/*
 * Holds the exact wording of the platform errors and of the warnings for calls made off the main
 * thread. Each error is built through its factory and its message compared as a whole, so a
 * changed word or a lost payload fails. The last test reads the off-main rules as data: an entry
 * point is looked up and gives a warning text and an action, without the call itself being made.
 */
#include "brelvano/platform/error.hpp"

#include <gtest/gtest.h>

#include "brelvano/platform/main_thread_rules.hpp"

namespace brelvano::platform {
namespace {

// Factories that take a payload append it after a fixed prefix and a colon, while invalid_handle
// and not_main_thread have a fixed text alone.
TEST(PlatformErrorTexts, EveryVariantShowsItsTemplateWithThePayload) {
  const std::pair<PlatformError, const char*> cases[] = {
      {PlatformError::unsupported("show behind"), "unsupported on this platform: show behind"},
      {PlatformError::invalid_handle(), "invalid window handle"},
      {PlatformError::not_main_thread(), "must be called on the main thread"},
      {PlatformError::os("BadWindow"), "OS error: BadWindow"},
      {PlatformError::not_found("canvas"), "not found: canvas"},
      {PlatformError::invalid_argument("scale"), "invalid argument: scale"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(WindowFrontErrorTexts, OtherShowsItsPayloadUnchanged) {
  EXPECT_EQ(WindowFrontError::gone().message(), "the window is gone");
  EXPECT_EQ(WindowFrontError::unsupported().message(),
            "bringing windows to the front isn't supported on this platform");
  EXPECT_EQ(WindowFrontError::other("the window manager said no").message(), "the window manager said no");
  // No fallback text is put in for an empty payload: the message is then empty too.
  EXPECT_EQ(WindowFrontError::other("").message(), "");
}

TEST(WindowResizeErrorTexts, ElevenVariants) {
  using K = WindowResizeError::Kind;
  // Kinds built with of have a fixed text. The two that carry a payload differ: refused puts a
  // prefix before it, and other shows it as it is.
  const std::pair<WindowResizeError, const char*> cases[] = {
      {WindowResizeError::of(K::AccessibilityDenied),
       "Brelvano needs Accessibility permission to resize other apps' windows"},
      {WindowResizeError::of(K::Gone), "the window is gone"},
      {WindowResizeError::of(K::NotFound), "couldn't find this window through Accessibility"},
      {WindowResizeError::of(K::Ambiguous),
       "the app has several windows with this exact frame and title, so Brelvano can't tell which one "
       "to resize"},
      {WindowResizeError::of(K::FullScreen), "the window is full screen; exit full screen first"},
      {WindowResizeError::of(K::Minimized), "the window is minimized; restore it first"},
      {WindowResizeError::of(K::OffScreen), "the window isn't on screen (another Space, or the app is hidden)"},
      {WindowResizeError::of(K::Elevated),
       "the app runs as administrator, so the system doesn't let Brelvano resize it"},
      {WindowResizeError::refused("too small"), "the app refused: too small"},
      {WindowResizeError::of(K::Unsupported), "resizing windows isn't supported on this platform"},
      {WindowResizeError::other("X error 3"), "X error 3"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// An empty warning is how a rule says that nothing is to be logged, so the entries fall into two
// lists here: those with an exact text and those that must stay silent.
TEST(OffMainRules, WarningTextsOfTheEntryPointsThatLog) {
  const std::pair<OffMainEntry, const char*> logged[] = {
      {OffMainEntry::remove_native_view, "native view removed off the main thread; leaking it"},
      {OffMainEntry::create_window_tools_panels, "window tools: could not create the native windows"},
      {OffMainEntry::sync_highlights, "window_highlight::sync off the main thread"},
      {OffMainEntry::set_highlight_menu_handler, "window_highlight::set_menu_handler off the main thread"},
      {OffMainEntry::show_floating_remote, "remote_panel::show off the main thread"},
      {OffMainEntry::observe_studio_for_remote, "remote_panel::observe_studio off the main thread"},
      {OffMainEntry::window_resize_screens, "window_resize::screens off the main thread; using CG display frames"},
  };
  for (const auto& [entry, text] : logged) EXPECT_EQ(off_main_rule(entry).warning, text);
  for (auto silent : {OffMainEntry::release_host_window, OffMainEntry::order_window_below,
                      OffMainEntry::order_view_window_back, OffMainEntry::sync_window_tools_panels,
                      OffMainEntry::remote_visible_frames}) {
    EXPECT_TRUE(off_main_rule(silent).warning.empty());
  }
  // The action is independent of the warning: remove_native_view logs and leaks, while
  // release_host_window posts its work to the main thread without a word. A caller must therefore
  // look at both fields.
  EXPECT_EQ(off_main_rule(OffMainEntry::order_window_below).action, OffMainAction::not_main_thread);
  EXPECT_EQ(off_main_rule(OffMainEntry::remove_native_view).action, OffMainAction::leak);
  EXPECT_EQ(off_main_rule(OffMainEntry::release_host_window).action, OffMainAction::post_to_main);
  EXPECT_EQ(off_main_rule(OffMainEntry::remote_visible_frames).action, OffMainAction::empty_list);
}

}  // namespace
}  // namespace brelvano::platform
