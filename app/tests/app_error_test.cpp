#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/settings_folder.hpp"
#include "brelvano/app/startup_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brelvano::app {
namespace {

TEST(AppErrors, EachKindHasItsTextAndTheDetailFillsIt) {
  struct Case {
    std::string message;
    const char* expected;
  };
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
  EXPECT_EQ(fmt::format("emit: {}", EventError(EventErrorKind::not_set_up)), "emit: Studio's events are not set up");
}

TEST(AppErrors, AHubRefusesABadNameWithItsKind) {
  EventHub hub;
  const auto sent = hub.emit("Toast", "{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), EventErrorKind::invalid_name);
}

TEST(AppErrors, AShortcutWithoutAKeyGrabberIsUnavailableAndASecondGrabIsTaken) {
  class Grabber final : public GlobalShortcutsPlugin::Backend {
   public:
    std::expected<void, StartupError> grab(const std::string&) override { return {}; }
    void ungrab(const std::string&) override {}
  };
  GlobalShortcutsPlugin plugin;
  const auto none = plugin.register_shortcut("Ctrl+Alt+Z", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), StartupErrorKind::shortcuts_unavailable);
  plugin.set_backend(std::make_unique<Grabber>());
  ASSERT_TRUE(plugin.register_shortcut("Ctrl+Alt+Z", [](const std::string&) {}));
  const auto again = plugin.register_shortcut("Ctrl+Alt+Z", [](const std::string&) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Ctrl+Alt+Z is already registered");
}

}  // namespace
}  // namespace brelvano::app
