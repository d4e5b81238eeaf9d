/*
 * Checks that the errors of several areas show the right text and carry the right kind. The first
 * three tests are tables: a row builds an error from a kind, sometimes with a detail, and its
 * message is compared with the exact wording; then a few errors go through fmt::format, which must
 * give the same text as message(). The last two tests get their errors from real calls, to an
 * EventHub and to a GlobalShortcutsPlugin with a fake key grabber behind it. Each test builds its
 * own objects, so they can run in any order.
 */
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/platform/fake_global_shortcuts.hpp"
#include "brelvano/app/settings_folder.hpp"
#include "brelvano/app/startup_error.hpp"
#include "brelvano/app/studio_error.hpp"
#include "commands/system_error.hpp"
#include "runtime/canvas/canvas_error.hpp"
#include "runtime/poll/poll_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brelvano::app {
namespace {

TEST(AppErrors, EachKindHasItsTextAndTheDetailFillsIt) {
  // The rows come from different error classes, so a row keeps the finished text and not the
  // error. The std::string owns that text after the temporary error it came from is gone.
  struct Case {
    std::string message;
    const char* expected;
  };
  // A kind uses its detail in one of two ways here: shortcut_taken sets it into a sentence, so
  // "Ctrl+Alt+Z" gives "Ctrl+Alt+Z is already registered", while thread and tray show the detail
  // alone.
  const Case cases[] = {
      {SettingsFolderError(SettingsFolderErrorKind::no_home).message(), "the home folder could not be found"},
      {EventError(EventErrorKind::invalid_name).message(), "invalid event name: events are named in snake_case"},
      {EventError(EventErrorKind::not_set_up).message(), "Studio's events are not set up"},
      {EventError(EventErrorKind::shutting_down).message(), "the program is shutting down"},
      {StartupError(StartupErrorKind::not_built).message(), "not part of this build"},
      {StartupError(StartupErrorKind::shortcuts_unavailable).message(),
       "global shortcuts are not available on this system"},
      {StartupError(StartupErrorKind::shortcut_taken, "Ctrl+Alt+Z").message(), "Ctrl+Alt+Z is already registered"},
      {StartupError(StartupErrorKind::thread, "Resource temporarily unavailable").message(),
       "Resource temporarily unavailable"},
      // A detail is text, never a format: braces in it stay as they are.
      {StartupError(StartupErrorKind::tray, "no host {0} {}").message(), "no host {0} {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
  // An error can be handed to fmt directly, without calling message() first; log lines that use
  // "{}" for an error rely on this.
  EXPECT_EQ(fmt::format("emit: {}", EventError(EventErrorKind::not_set_up)), "emit: Studio's events are not set up");
}

// Each area's kinds: the text with a detail, and braces in a detail kept as text.
TEST(AppErrors, TheCommandStudioAndPollKindsKeepTheirTexts) {
  struct Case {
    std::string message;
    const char* expected;
  };
  // The detail "{} {0} {:x}" would fail at once if it were read as a format: fmt rejects automatic
  // and numbered fields in one string, and {:x} asks for an integer.
  const Case cases[] = {
      {SystemError(SystemErrorKind::link_refused, "No application is registered as handling this file").message(),
       "No application is registered as handling this file"},
      {SystemError(SystemErrorKind::login_item_unread, "Permission denied").message(), "Permission denied"},
      {SystemError(SystemErrorKind::login_item_refused, "Not a directory").message(), "Not a directory"},
      {SystemError(SystemErrorKind::link_refused, "no handler for {} {0} {:x}").message(),
       "no handler for {} {0} {:x}"},
      {StudioError(StudioErrorKind::window_not_created).message(), "the Studio window could not be created"},
      {StudioError(StudioErrorKind::arguments_not_text).message(), "the arguments are not JSON text"},
      {StudioError(StudioErrorKind::arguments_not_writable).message(), "the arguments cannot be written as JSON"},
      {StudioError(StudioErrorKind::arguments_malformed).message(),
       "the arguments are not well-formed JSON (text with a lone UTF-16 surrogate?)"},
      // A kind whose text has no "{}" shows no detail, braces or not.
      {StudioError(StudioErrorKind::window_not_created, "{}").message(), "the Studio window could not be created"},
      {PollError(PollErrorKind::quitting).message(), "the program is quitting"},
      {PollError(PollErrorKind::presenter_closed).message(), "Brelvano Presenter is not open"},
      {PollError(PollErrorKind::main_thread_timed_out).message(), "the main thread did not answer in time"},
      {PollError(PollErrorKind::main_thread_stopped).message(), "the main thread is not running"},
      {PollError(PollErrorKind::thread, "Resource temporarily unavailable").message(),
       "Resource temporarily unavailable"},
      {PollError(PollErrorKind::thread, "{}{}").message(), "{}{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
  EXPECT_EQ(fmt::format("studio: {}", StudioError(StudioErrorKind::window_not_created)),
            "studio: the Studio window could not be created");
  // Here the detail passes through two rounds of formatting, into the message and then into the
  // outer text, and "{0}" has to come out of both unchanged.
  EXPECT_EQ(fmt::format("launch at login (true): {}", SystemError(SystemErrorKind::login_item_refused, "{0}")),
            "launch at login (true): {0}");
}

TEST(AppErrors, EveryCanvasKindHasTheTextTheSessionAnswers) {
  // All rows share one type, so the error itself is stored and message() is called in the loop.
  struct Case {
    CanvasError error;
    const char* expected;
  };
  // gpu_init puts its own words before the detail, so "timed out" becomes "canvas GPU init failed:
  // timed out"; window and thread show the bare detail.
  const Case cases[] = {
      {CanvasError(CanvasErrorKind::not_set_up), "the application is not set up yet"},
      {CanvasError(CanvasErrorKind::presenter_not_open), "Brelvano Presenter isn't open"},
      {CanvasError(CanvasErrorKind::old_presenter_closing),
       "the previous Brelvano Presenter window is still closing; try again"},
      {CanvasError(CanvasErrorKind::closed_while_opening),
       "the Brelvano Presenter window was closed while it was opening"},
      {CanvasError(CanvasErrorKind::draft_ended), "the draft ended while Brelvano Presenter was opening"},
      {CanvasError(CanvasErrorKind::main_loop_ended), "the main loop has ended"},
      {CanvasError(CanvasErrorKind::window_not_built), "the main loop did not build the Presenter window"},
      {CanvasError(CanvasErrorKind::window_not_destroyed), "the main loop did not take the window's destruction"},
      {CanvasError(CanvasErrorKind::blocking_wait), "the blocking wait could not run"},
      {CanvasError(CanvasErrorKind::gpu_init, "timed out"), "canvas GPU init failed: timed out"},
      {CanvasError(CanvasErrorKind::gpu_init, "no EGL display {0}"), "canvas GPU init failed: no EGL display {0}"},
      {CanvasError(CanvasErrorKind::window, "invalid window handle"), "invalid window handle"},
      {CanvasError(CanvasErrorKind::thread, "Resource temporarily unavailable"), "Resource temporarily unavailable"},
      {CanvasError(CanvasErrorKind::thread, "{:d}"), "{:d}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected);
  EXPECT_EQ(fmt::format("destroy canvas window: {}", CanvasError(CanvasErrorKind::window_not_destroyed)),
            "destroy canvas window: the main loop did not take the window's destruction");
}

TEST(AppErrors, AHubRefusesABadNameWithItsKind) {
  EventHub hub;
  // The capital T breaks the snake_case rule for event names, while the payload is well-formed
  // JSON, so the refusal comes from the name.
  const auto sent = hub.emit("Toast", "{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), EventErrorKind::invalid_name);
}

TEST(AppErrors, AShortcutWithoutAKeyGrabberIsUnavailableAndASecondGrabIsTaken) {
  const auto undo = platform::parse_shortcut("Ctrl+Alt+Z");
  ASSERT_TRUE(undo);
  GlobalShortcutsPlugin plugin;
  // No backend is set yet, and that is what makes this first try fail. The calls that are expected
  // to fail pass a null handler; the one that has to succeed passes a real one.
  const auto none = plugin.register_shortcut(*undo, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), StartupErrorKind::shortcuts_unavailable);
  auto grabber = std::make_unique<platform::FakeGlobalShortcuts>();
  // The plain pointer is taken before the move, as grabber is empty afterwards. It stays usable
  // while the plugin keeps the fake, and the test needs it to refuse and press keys.
  auto* grabs = grabber.get();
  plugin.set_backend(std::move(grabber));
  ASSERT_TRUE(plugin.register_shortcut(*undo, [](const platform::Shortcut&, platform::ShortcutState) {}));
  // Other order, case and spacing than "Ctrl+Alt+Z", yet both parse to control+alt+KeyZ, so this
  // counts as the same shortcut and is refused as taken.
  const auto again = plugin.register_shortcut(*platform::parse_shortcut("alt + ctrl + z"), nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "control+alt+KeyZ is already registered") << "keyed by the canonical text";
  // The fake is told to refuse this one combination. The plugin must report it as
  // shortcut_refused, with the grabber's reason as the whole message, and not as shortcut_taken.
  grabs->refuse("control+alt+KeyR", "BadAccess: grabbed by another client");
  const auto refused = plugin.register_shortcut(*platform::parse_shortcut("Ctrl+Alt+R"), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StartupErrorKind::shortcut_refused);
  EXPECT_EQ(refused.error().message(), "BadAccess: grabbed by another client");
  // Neither failed try left a trace: KeyZ is listed once in spite of the second registration, and
  // KeyR is not listed.
  EXPECT_EQ(plugin.registered(), (std::vector<std::string>{"control+alt+KeyZ"}));
  ASSERT_TRUE(plugin.unregister_shortcut(*undo));
  EXPECT_TRUE(plugin.registered().empty());
  EXPECT_FALSE(grabs->press("control+alt+KeyZ")) << "the handler went with the keys";
}

}  // namespace
}  // namespace brelvano::app
