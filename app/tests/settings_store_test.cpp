/*
 * Checks how settings.json is loaded, backed up and replaced, using real files in a temporary
 * folder. A load gives usable settings even from a bad file: it logs one line, copies unusable
 * content to settings.json.invalid and leaves the original as it was. A write relies on that copy
 * and makes it first if the load could not, so the only copy of a user's content is not lost. A
 * file that cannot be read at all gets no backup, and writes over it are refused. The last test
 * covers the semaphore that lets one save cycle in at a time.
 */
#include "brelvano/app/settings_store.hpp"

#include "brelvano/core/settings_merge.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace brelvano::app {
namespace {

using testing::LogCapture;
using testing::TempFolder;

const char* const kInvalidWarning = "settings.json invalid; using defaults (backup: settings.json.invalid)";

// One row of the table: what the file holds, and what loading it must log and leave behind.
struct FileCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  const char* warning;                 // nullptr: nothing logged
  bool backup;
};

class SettingsFileTable : public ::testing::TestWithParam<FileCase> {};

// The log capture has to exist before the load, and the folder is inspected afterwards. A row with
// a backup needs content, since the copy is compared with it byte by byte.
TEST_P(SettingsFileTable, ResultLogAndBackup) {
  const auto& c = GetParam();
  TempFolder folder;
  if (c.content) folder.write("settings.json", *c.content);
  LogCapture log;
  Storage storage(folder.path());
  const auto settings = load_settings(storage);

  const auto warnings = log.matching("settings.json");
  if (c.warning == nullptr) {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  } else {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.warning);
  }
  EXPECT_EQ(folder.exists("settings.json.invalid"), c.backup);
  if (c.backup) {
    EXPECT_EQ(folder.read("settings.json.invalid"), *c.content) << "byte-identical";
  }
  if (c.content) {
    EXPECT_EQ(folder.read("settings.json"), *c.content) << "loading never writes the file";
  }
  EXPECT_FALSE(folder.exists("settings.json.tmp"));

  // Bad members are replaced one at a time: 45 is refused for frameRate, which falls back to its
  // default, while padding keeps its 8. The unknown_members row is left out of the comparison with
  // the defaults because its file sets padding as well.
  if (std::string_view(c.name) == "frame_rate_45_padding_8") {
    EXPECT_EQ(settings.padding, 8u);
    EXPECT_EQ(settings.frameRate, core::default_settings().frameRate);
  } else if (std::string_view(c.name) != "unknown_members") {
    EXPECT_EQ(settings, core::default_settings());
  }
}

// Valid JSON that is not an object, such as [] or 3, is as unusable as broken JSON. An empty
// object is fine and an unknown member is ignored, both without a log line or a backup. In
// truncated_utf8 the text stops after 0xC3, the first byte of a two-byte character.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFileTable,
    ::testing::Values(
        FileCase{"none", std::nullopt, nullptr, false},
        FileCase{"empty_array", "[]", kInvalidWarning, true},
        FileCase{"number_3", "3", kInvalidWarning, true},
        FileCase{"number_5", "5\n", kInvalidWarning, true},
        FileCase{"empty_object", "{}", nullptr, false},
        FileCase{"frame_rate_45_padding_8", R"({"frameRate": 45, "padding": 8})",
                 "settings.json: using defaults for frameRate (backup: settings.json.invalid)", true},
        FileCase{"unknown_members", R"({"padding": 8, "fromTheFuture": {"a": 1}})", nullptr, false},
        // Present but not UTF-8: the unusable-file path, never "no file".
        FileCase{"not_utf8", std::string("{\"padding\": 8, \"hiddenApps\": [\"\xff\xfe\"]}"), kInvalidWarning, true},
        FileCase{"truncated", R"({"frameRate": 60, "padding": )", kInvalidWarning, true},
        FileCase{"truncated_utf8", std::string("{\"sourcesNoticeShownOn\": \"caf\xc3"), kInvalidWarning, true},
        FileCase{"trailing_text", R"({} {})", kInvalidWarning, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The old member name is still read when the new one is absent. With both present hideNonWorkApps
// wins, so false and true give true. A value of the wrong type, "no", is passed over without a
// warning or a backup, and the setting comes out true.
TEST(LoadSettings, OldAutoHideSensitiveMember) {
  struct Case {
    const char* content;
    bool hide_non_work_apps;
  };
  for (const auto& c : {Case{R"({"autoHideSensitive": false})", false},
                        Case{R"({"autoHideSensitive": false, "hideNonWorkApps": true})", true},
                        Case{R"({"autoHideSensitive": "no"})", true},
                        Case{R"({"autoHideSensitive": true})", true}}) {
    TempFolder folder;
    folder.write("settings.json", c.content);
    LogCapture log;
    Storage storage(folder.path());
    EXPECT_EQ(load_settings(storage).hideNonWorkApps, c.hide_non_work_apps) << c.content;
    EXPECT_TRUE(log.matching("settings.json").empty()) << c.content;
    EXPECT_FALSE(folder.exists("settings.json.invalid"));
  }
}

// The migration needs both old values together. Height 40 with top inset 40 becomes 56 and 56;
// height 40 with inset 41 stays 40 and 41, because that inset was changed from the old value.
TEST(LoadSettings, TitleBarMigrationFrom40To56) {
  for (const float inset : {40.0f, 41.0f}) {
    auto stored = core::default_settings();
    // titleBar is optional and must hold a value before its height can be set.
    stored.canvasTheme.titleBar = core::TitleBar{};
    stored.canvasTheme.titleBar->height = 40.0f;
    stored.canvasTheme.frameInsets.top = inset;
    stored.customTheme = stored.canvasTheme;
    // The stored record has to be valid, or the load would fall back to defaults and the migration
    // would not be what is tested.
    ASSERT_TRUE(core::validate_settings(stored));
    TempFolder folder;
    folder.write("settings.json", core::serialize_settings(stored, core::JsonLayout::Indented));
    Storage storage(folder.path());
    const auto loaded = load_settings(storage);
    ASSERT_TRUE(loaded.canvasTheme.titleBar);
    const float expected = inset == 40.0f ? 56.0f : 40.0f;
    EXPECT_EQ(loaded.canvasTheme.titleBar->height, expected);
    EXPECT_EQ(loaded.canvasTheme.frameInsets.top, inset == 40.0f ? 56.0f : 41.0f);
    ASSERT_TRUE(loaded.customTheme);
    EXPECT_EQ(loaded.customTheme->titleBar->height, 40.0f) << "the custom theme is not touched";
  }
}

TEST(LoadSettings, ANewBackupReplacesTheOldOne) {
  TempFolder folder;
  // The older text is longer on purpose: a copy written over it without truncation would leave its
  // tail behind "[1]".
  folder.write("settings.json.invalid", "an older backup that is longer than the new one");
  folder.write("settings.json", "[1]");
  Storage storage(folder.path());
  (void)load_settings(storage);
  EXPECT_EQ(folder.read("settings.json.invalid"), "[1]");
}

// Runs `body` in a child that SIGALRM ends after a few seconds, so a load that
// blocks or never ends fails the test instead of hanging it.
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // SIGALRM is not handled here, so its default action ends the child. _exit skips the test
    // framework's exit work, which belongs to the parent.
    alarm(5);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Death by a signal becomes 128 plus its number, so a timeout gives 142 on Linux and cannot be
  // mistaken for the 0 of success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A FIFO (whose open would wait for a writer) and a link to an endless device
// are files that cannot be read: defaults, a log line, the file left alone.
TEST(LoadSettings, WhatIsNotAPlainFileIsLeftAlone) {
  for (const char* kind : {"fifo", "dev_zero"}) {
    TempFolder folder;
    const auto path = folder.path() / "settings.json";
    if (std::string_view(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", path);
    }
    // The log is captured inside the child because its memory is separate from the parent's.
    // Expectations that fail there would not reach the parent either, so each failed step returns
    // its own number.
    EXPECT_EQ(in_child([&] {
                LogCapture log;
                Storage storage(folder.path());
                const auto load = load_settings_checked(storage);
                if (!load.unreadable || !(load.settings == core::default_settings())) return 1;
                if (log.matching("settings.json cannot be read (not a regular file").size() != 1) return 2;
                if (write_settings_file(storage, core::default_settings())) return 3;
                return 0;
              }),
              0)
        << kind;
    EXPECT_FALSE(folder.exists("settings.json.invalid")) << kind;
    // symlink_status looks at the link itself. status would follow it and report the device behind
    // it.
    const auto status = std::filesystem::symlink_status(path).type();
    EXPECT_EQ(status, std::string_view(kind) == "fifo" ? std::filesystem::file_type::fifo
                                                       : std::filesystem::file_type::symlink);
  }
}

// Far larger than settings can be: not read, but backed up whole and in chunks.
TEST(LoadSettings, AFileAboveTheLimitIsUnusableAndBackedUp) {
  TempFolder folder;
  const auto path = folder.path() / "settings.json";
  folder.write("settings.json", "{\"padding\": 8}");
  // Growing the file fills the new part with zero bytes, so it begins with valid JSON and its size
  // puts it over the limit.
  std::filesystem::resize_file(path, kStoredFileLimit + 4096);
  LogCapture log;
  Storage storage(folder.path());
  const auto load = load_settings_checked(storage);
  // Too large is not the same as unreadable: the content can still be copied, so a later write may
  // replace the file.
  EXPECT_FALSE(load.unreadable);
  EXPECT_EQ(load.settings, core::default_settings());
  EXPECT_EQ(log.matching(kInvalidWarning).size(), 1u);
  EXPECT_EQ(log.matching("settings.json is not read: ").size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(path), kStoredFileLimit + 4096) << "the original is untouched";
  EXPECT_TRUE(same_file_content(path, folder.path() / "settings.json.invalid"));
  // The first write finds its backup made and replaces the file.
  ASSERT_TRUE(write_settings_file(storage, core::default_settings()));
  EXPECT_FALSE(folder.exists("settings.json.invalid.1"));
  EXPECT_EQ(load_settings(storage), core::default_settings());
}

TEST(LoadSettings, ABackupIsAsPrivateAsItsFile) {
  TempFolder folder;
  folder.write("settings.json", "[]");
  ::chmod((folder.path() / "settings.json").c_str(), 0600);
  // With a mask of 022 a newly created file would usually end up as 0644, so 0600 on the backup
  // shows that the mode came from the original. The mask belongs to the whole process and is put
  // back after the load.
  const mode_t previous = umask(022);
  Storage storage(folder.path());
  (void)load_settings(storage);
  umask(previous);
  EXPECT_EQ(std::filesystem::status(folder.path() / "settings.json.invalid").permissions(),
            std::filesystem::perms(0600));
}

// A load compares the file with the newest backup first. The same "[1]" twice makes one copy; then
// "[2]" takes the plain .invalid name and "[1]" moves on to .invalid.1.
TEST(LoadSettings, TwoBadStartsInARowKeepBothBackups) {
  TempFolder folder;
  Storage storage(folder.path());
  folder.write("settings.json", "[1]");
  (void)load_settings(storage);
  (void)load_settings(storage);  // the same file again adds no copy
  EXPECT_FALSE(folder.exists("settings.json.invalid.1"));
  folder.write("settings.json", "[2]");
  (void)load_settings(storage);
  EXPECT_EQ(folder.read("settings.json.invalid"), "[2]");
  EXPECT_EQ(folder.read("settings.json.invalid.1"), "[1]");
}

TEST(WriteSettingsFile, WritesTheIndentedRecord) {
  TempFolder folder;
  Storage storage(folder.path());
  auto settings = core::default_settings();
  settings.padding = 32;
  ASSERT_TRUE(write_settings_file(storage, settings));
  EXPECT_EQ(folder.read("settings.json"), core::serialize_settings(settings, core::JsonLayout::Indented));
  EXPECT_EQ(load_settings(storage), settings);
}

// A file that exists but cannot be read is not "no file": it is never replaced.
TEST(WriteSettingsFile, AFileThatCannotBeReadIsNeverReplaced) {
  TempFolder folder;
  // A folder under the file's name exists but cannot be read as a file. The entry inside it shows
  // later that the folder was left in place.
  std::filesystem::create_directory(folder.path() / "settings.json");
  folder.write("settings.json/keep", "x");
  LogCapture log;
  Storage storage(folder.path());
  const auto load = load_settings_checked(storage);
  EXPECT_EQ(load.settings, core::default_settings());
  ASSERT_TRUE(load.unreadable);
  EXPECT_EQ(log.matching("settings.json cannot be read").size(), 1u);
  EXPECT_FALSE(folder.exists("settings.json.invalid"));

  auto written = write_settings_file(storage, core::default_settings());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("it was not replaced"), std::string::npos) << written.error().message;
  EXPECT_EQ(folder.read("settings.json/keep"), "x");
}

// The same with a plain file the user may not read, as another user would see it.
TEST(WriteSettingsFile, NoPermissionIsNeverTreatedAsAbsent) {
  TempFolder folder;
  folder.write("settings.json", R"({"padding": 32})");
  ::chmod((folder.path() / "settings.json").c_str(), 0);
  // Giving up root cannot be undone within a process, so it happens in a child and the result
  // comes back as an exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root ignores file modes, so mode 0 would not stop it. An ordinary user needs no change.
    if (getuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      // The folder is handed to the new user so that a rename inside it would be allowed; the
      // refusal must then come from the store itself. The group changes before the user, because
      // setgid needs the rights that setuid gives up.
      if (nobody == nullptr || chown(folder.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
        _exit(77);
      }
    }
    Storage storage(folder.path());
    const auto load = load_settings_checked(storage);
    if (!load.unreadable) _exit(1);
    if (write_settings_file(storage, core::default_settings())) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 77 means the user could not be switched, so nothing was tested.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod((folder.path() / "settings.json").c_str(), 0600);
  EXPECT_EQ(folder.read("settings.json"), R"({"padding": 32})");
}

// Stands in for a full disk, but only when the backup is about to get its final name. Other
// renames get an empty error code and go ahead.
std::error_code refuse_backup(const std::filesystem::path&, const std::filesystem::path& target) {
  if (target.filename() == "settings.json.invalid") return std::make_error_code(std::errc::no_space_on_device);
  return {};
}

// The load's backup failed: the first write copies again, and refuses when it still cannot.
TEST(WriteSettingsFile, AFailedBackupStopsTheWriteInsteadOfLosingTheOnlyCopy) {
  TempFolder folder;
  const std::string unusable = R"({"frameRate": 45, "padding": 8})";
  folder.write("settings.json", unusable);
  Storage storage(folder.path());
  detail::set_before_rename_hook_for_testing(&refuse_backup);
  (void)load_settings(storage);
  EXPECT_FALSE(folder.exists("settings.json.invalid"));
  auto written = write_settings_file(storage, core::default_settings());
  // The hook is global, so it is removed before the first ASSERT that could leave the test early.
  detail::set_before_rename_hook_for_testing(nullptr);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("could not be backed up"), std::string::npos) << written.error().message;
  EXPECT_EQ(folder.read("settings.json"), unusable);

  // Once the copy can be made, the write makes it first, then replaces the file.
  ASSERT_TRUE(write_settings_file(storage, core::default_settings()));
  EXPECT_EQ(folder.read("settings.json.invalid"), unusable);
  EXPECT_EQ(load_settings(storage), core::default_settings());
}

// The second acquire has to wait until the first permit is released. The pause gives the waiter
// time to reach it, and a slow start cannot cause a false failure, since second_in stays false
// while the permit is held.
TEST(SettingsSavePermit, TwoCyclesRunOneAfterTheOther) {
  FifoSemaphore semaphore;
  auto first = semaphore.acquire();
  std::atomic<bool> second_in{false};
  std::thread waiter([&] {
    auto permit = semaphore.acquire();
    second_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(second_in);
  // Released by hand, because join would otherwise wait for a thread that is itself waiting for
  // this permit.
  first.release();
  waiter.join();
  EXPECT_TRUE(second_in);
}

}  // namespace
}  // namespace brelvano::app
