/*
 * Checks which files a sweep of the themes folder deletes, using real files with chosen names and
 * modification times in a temporary folder. Each test writes its files, ages them, sweeps, and
 * then looks at what is left on disk. The tests before the last one hand
 * `remove_unused_theme_images` a fixed `now` and the set of names still in use, and get back the
 * number of deletions. The last one builds that set from settings and then runs
 * `cleanup_theme_images`, which works on another thread with the real clock, so it has to wait for
 * a log line before it may look at the files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "runtime/canvas/theme_image_sweep.hpp"
#include "runtime/canvas/theme_images.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// One repeated character gives a readable name of the right shape: `digest_name('a')` is 64 times
// "a" followed by ".png". Only characters that are lower-case hexadecimal digits make a sweep
// candidate.
std::string digest_name(char c) { return std::string(64, c) + ".png"; }

class ThemeImageSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(themes()); }
  std::filesystem::path themes() const { return folder.path() / "themes"; }

  // A file in the themes folder whose modification time lies `age` before `now`.
  void put(const std::string& name, std::chrono::nanoseconds age) const {
    // The stream is a temporary, so it is closed at the end of this statement. The age has to be
    // set afterwards, because a later write would move the modification time again.
    std::ofstream(themes() / name) << "png";
    set_age(themes() / name, age);
  }
  void set_age(const std::filesystem::path& path, std::chrono::nanoseconds age) const {
    // Subtracts before splitting into seconds, so fractions survive. An age of 599.9 s gives
    // 1'699'999'400.4 s; a negative age gives a time after `now`.
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()) - age;
    // Access time and modification time, in that order, both as whole seconds plus the remaining
    // nanoseconds.
    const timespec times[2] = {{when.count() / 1'000'000'000, when.count() % 1'000'000'000},
                               {when.count() / 1'000'000'000, when.count() % 1'000'000'000}};
    // Without AT_SYMLINK_NOFOLLOW the call would age the target of a link and leave the link
    // itself fresh. A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // Asks about the entry itself, so a link counts as here even if its target is gone. Only "not
  // found" means absent; any other error reads as still here.
  bool here(const std::string& name) const {
    std::error_code ignored;
    return std::filesystem::symlink_status(themes() / name, ignored).type() != std::filesystem::file_type::not_found;
  }

  testing::TempFolder folder;
  // Whole seconds plus a little, so that sub-second ages show how they are counted.
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000) + 300ms};
};

TEST_F(ThemeImageSweepTest, OnlyOldUnreferencedCandidatesGo) {
  struct Case {
    const char* what;
    std::string name;
    std::chrono::nanoseconds age;
    bool gone;
  };
  const std::string referenced = digest_name('1');
  // The limit is 600 s, inclusive. The 599.9 s case guards the order of rounding: cutting both
  // times to whole seconds first would give 1'700'000'000 - 1'699'999'400 = 600 and delete the
  // file, while the true difference is still below the limit. The names that must stay for their
  // shape are very old, so that age cannot be what saves them.
  const Case cases[] = {
      {"unreferenced, 601 s", digest_name('a'), 601s, true},
      {"unreferenced, exactly 600 s", digest_name('b'), 600s, true},
      {"unreferenced, 599 s", digest_name('c'), 599s, false},
      {"unreferenced, 599.9 s counts as younger", digest_name('d'), 599900ms, false},
      {"modified in the future", digest_name('e'), -3600s, false},
      {"referenced, old", referenced, 100000s, false},
      {"temporary file of a referenced image, old", referenced + ".tmp", 601s, true},
      {"temporary file, young", digest_name('f') + ".tmp", 10s, false},
      {"an import's own temporary file of a referenced image, old", referenced + ".00001a2b00000007.tmp", 601s, true},
      {"an import's own temporary file, young", digest_name('f') + ".00001a2b00000008.tmp", 10s, false},
      {"own part not hexadecimal", digest_name('5') + ".00001a2b0000000g.tmp", 100000s, false},
      {"own part upper-case", digest_name('6') + ".00001A2B00000007.tmp", 100000s, false},
      {"own part one digit short", digest_name('7') + ".00001a2b0000007.tmp", 100000s, false},
      {"own part without its dot", digest_name('8') + "x00001a2b00000007.tmp", 100000s, false},
      {"upper-case hexadecimal", std::string(64, 'A') + ".png", 100000s, false},
      {"not a candidate", "notes.txt", 100000s, false},
      {"another image name", "background.png", 100000s, false},
      {"a digest without .png", std::string(64, '2'), 100000s, false},
      {"a digest with another suffix", std::string(64, '3') + ".png.bak", 100000s, false},
  };
  for (const Case& c : cases) put(c.name, c.age);
  // Four go: the two plain images of 601 s and 600 s, and the two old temporary files. Those two
  // share the digest of the referenced image, which protects only the exact name in the set.
  EXPECT_EQ(remove_unused_theme_images(themes(), {referenced}, now), 4u);
  for (const Case& c : cases) EXPECT_EQ(here(c.name), !c.gone) << c.what;
}

TEST_F(ThemeImageSweepTest, LinksAreRemovedNotFollowedAndFoldersAreSkippedSilently) {
  testing::LogCapture logs;
  const std::string link = digest_name('4');
  // The target lies beside the themes folder, not in it, so only following the link could harm it.
  folder.write("target.png", "someone's file");
  std::filesystem::create_symlink(folder.path() / "target.png", themes() / link);
  set_age(themes() / link, 1000s);
  // A fresh target behind an old link: the link's own age counts.
  set_age(folder.path() / "target.png", 0s);
  // A folder with a candidate's name and a sufficient age: its type is the only reason left to
  // keep it. It is empty, so a plain remove call would succeed on it.
  const std::string directory = digest_name('5');
  std::filesystem::create_directory(themes() / directory);
  set_age(themes() / directory, 1000s);

  EXPECT_EQ(remove_unused_theme_images(themes(), {}, now), 1u);
  EXPECT_FALSE(here(link));
  EXPECT_EQ(folder.read("target.png"), "someone's file");
  EXPECT_TRUE(std::filesystem::is_directory(themes() / directory));
  EXPECT_TRUE(logs.matching("themes: cannot remove").empty());
}

// Puts a failed entry into the cache under the file's name, then sweeps the file. The state must
// become nullopt, meaning no entry at all, which is different from an entry that records a
// failure.
TEST_F(ThemeImageSweepTest, ADeletedNameLeavesTheRenderCache) {
  const std::string name = digest_name('6');
  put(name, 700s);
  (void)put_theme_image_cache_entry(name, ThemeImageSlot::failed());
  EXPECT_EQ(remove_unused_theme_images(themes(), {}, now), 1u);
  EXPECT_EQ(theme_image_cache_state(name), std::nullopt);
}

// Covers a path that does not exist and a path that is a regular file. Both give a count of 0 and
// not an exception.
TEST_F(ThemeImageSweepTest, AFolderThatCannotBeListedSweepsNothing) {
  EXPECT_EQ(remove_unused_theme_images(folder.path() / "missing", {}, now), 0u);
  folder.write("plain", "x");
  EXPECT_EQ(remove_unused_theme_images(folder.path() / "plain", {}, now), 0u);
}

TEST_F(ThemeImageSweepTest, BothThemesOfTheSettingsAreKept) {
  core::Settings settings = core::default_settings();
  // The canvas theme is a preset without images; only the custom theme names these.
  core::CanvasTheme custom = settings.canvasTheme;
  custom.backgroundImage = core::BackgroundImage{digest_name('7'), core::ImageFit::Cover, 0.2f};
  custom.overlay = core::Overlay{digest_name('8'), core::OverlayPlacement::AboveWindows, 1.0f};
  settings.customTheme = custom;
  std::set<std::string> referenced;
  collect_theme_image_files(settings.canvasTheme, referenced);
  EXPECT_TRUE(referenced.empty());
  // The collector adds to the set it is given, so calls for several themes build up one set of
  // names to keep.
  collect_theme_image_files(*settings.customTheme, referenced);
  EXPECT_EQ(referenced, (std::set<std::string>{digest_name('7'), digest_name('8')}));

  // The real sweep, on its own thread with the real clock: old files only.
  const auto real_now = std::chrono::system_clock::now();
  const auto old = [&](const std::string& name) {
    std::ofstream(themes() / name) << "png";
    // Cutting to whole seconds can only make the file older, so its age is at least 3600 s, far
    // beyond the limit.
    const auto when = std::chrono::duration_cast<std::chrono::seconds>(real_now.time_since_epoch()) - 3600s;
    const timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (themes() / name).c_str(), times, 0), 0);
  };
  // The custom theme names 7 and 8; nothing names 9 and a, so these two make up the count in the
  // log line.
  for (char c : {'7', '8', '9', 'a'}) old(digest_name(c));
  // Only a line of the sweep's own target, at info, shows.
  testing::LogCapture logs("warn,brelvano_app_lib::runtime::canvas=info");
  testing::TempFolder empty;
  cleanup_theme_images(settings, empty.path());  // no themes folder: nothing, no line
  cleanup_theme_images(settings, folder.path());
  // Polls for at most 1000 times 10 ms, about ten seconds, so a sweep that logs nothing ends in a
  // failed comparison and not in a hang.
  for (int i = 0; i < 1000 && logs.matching("themes: removed").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.matching("themes: removed"), std::vector<std::string>{"themes: removed 2 unused image(s)"});
  EXPECT_TRUE(here(digest_name('7')));
  EXPECT_TRUE(here(digest_name('8')));
  EXPECT_FALSE(here(digest_name('9')));
  EXPECT_FALSE(here(digest_name('a')));
}

}  // namespace
}  // namespace brelvano::app
