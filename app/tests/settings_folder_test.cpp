/*
 * Checks where the settings folder is found and how it is made ready at start. The candidate paths
 * are passed in directly, so the first test needs no changes to the environment. Preparing the
 * folder works on disk: an older folder beside the new path is moved over, otherwise the new
 * folder is created. The tests read the outcome from the disk and the captured log.
 */
#include "brelvano/app/settings_folder.hpp"

#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace brelvano::app {
namespace {

using testing::TempFolder;

TEST(SettingsFolder, ResolvesPerXdgThenHomeThenPasswd) {
  EXPECT_EQ(*resolve_settings_folder({"/x/config", "/home/a", std::nullopt}), "/x/config/com.tivrelund.brelvano");
  // An empty or relative first value counts as unset, so the home value decides and .config goes
  // in between.
  EXPECT_EQ(*resolve_settings_folder({"", "/home/a", std::nullopt}), "/home/a/.config/com.tivrelund.brelvano");
  EXPECT_EQ(*resolve_settings_folder({"relative", "/home/a", std::nullopt}),
            "/home/a/.config/com.tivrelund.brelvano");
  EXPECT_EQ(*resolve_settings_folder({std::nullopt, std::nullopt, std::optional<std::string>("/var/u")}),
            "/var/u/.config/com.tivrelund.brelvano");
  // std::in_place fills the outer optional and leaves the inner one empty, which stands for a
  // lookup that found nothing. A plain std::nullopt would empty the outer one instead.
  const auto none = resolve_settings_folder({std::nullopt, "", std::optional<std::optional<std::string>>(std::in_place, std::nullopt)});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the home folder could not be found");
}

TEST(SettingsFolder, MovesTheOldFolderWhenTheNewOneIsAbsent) {
  TempFolder parent;
  std::filesystem::create_directory(parent.path() / "dev.brelvano.desktop");
  parent.write("dev.brelvano.desktop/settings.json", "{}");
  const auto folder = parent.path() / "com.tivrelund.brelvano";
  testing::LogCapture log;
  prepare_settings_folder(folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "settings.json"));
  EXPECT_EQ(log.matching("moved config dir"),
            std::vector<std::string>{"moved config dir " + (parent.path() / "dev.brelvano.desktop").string() + " -> " +
                                     folder.string()});
  EXPECT_FALSE(std::filesystem::exists(parent.path() / "dev.brelvano.desktop"));
}

TEST(SettingsFolder, NothingMovesWhenBothExistOrTheOldOneIsAFile) {
  TempFolder parent;
  const auto folder = parent.path() / "com.tivrelund.brelvano";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(parent.path() / "dev.brelvano.desktop");
  prepare_settings_folder(folder);
  EXPECT_TRUE(std::filesystem::is_directory(parent.path() / "dev.brelvano.desktop"));

  TempFolder other;
  // A plain file under the old name is not a folder to move, so it stays and an empty new folder
  // is made.
  other.write("dev.brelvano.desktop", "a plain file");
  const auto fresh = other.path() / "com.tivrelund.brelvano";
  prepare_settings_folder(fresh);
  EXPECT_TRUE(std::filesystem::is_regular_file(other.path() / "dev.brelvano.desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh)) << "created";
}

TEST(SettingsFolder, BlockedCreationIsOnlyAWarning) {
  TempFolder parent;
  parent.write("com.tivrelund.brelvano", "in the way");
  testing::LogCapture log;
  prepare_settings_folder(parent.path() / "com.tivrelund.brelvano");
  const auto warnings = log.matching("cannot create config dir");
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared, because the system's reason follows the colon.
  EXPECT_TRUE(warnings[0].starts_with("cannot create config dir " +
                                      (parent.path() / "com.tivrelund.brelvano").string() + ": "));
  EXPECT_TRUE(std::filesystem::is_regular_file(parent.path() / "com.tivrelund.brelvano"));
}

}  // namespace
}  // namespace brelvano::app
