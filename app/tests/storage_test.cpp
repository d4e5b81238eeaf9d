#include "brelvano/app/storage.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelvano::app {
namespace {

using testing::TempFolder;

TEST(AtomicWrite, ReplacesTheTargetThroughItsTemporaryFile) {
  TempFolder folder;
  folder.write("settings.json", "old");
  folder.write("settings.json.tmp", "stale leftover from a failed write, longer than the new bytes");
  ASSERT_TRUE(write_file_atomically(folder.path(), "settings.json", std::string_view("new")));
  EXPECT_EQ(folder.read("settings.json"), "new");
  EXPECT_FALSE(folder.exists("settings.json.tmp"));
}

TEST(AtomicWrite, MissingFolderFailsNotFoundAndCreatesNothing) {
  TempFolder folder;
  const auto missing = folder.path() / "missing";
  auto result = write_file_atomically(missing, "settings.json", std::string_view("x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().not_found());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

std::error_code refuse_rename(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::permission_denied);
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetBytesAndTheNewOnesInTmp) {
  TempFolder folder;
  folder.write("settings.json", "{\n  \"frameRate\": 30\n}");
  detail::set_before_rename_hook_for_testing(&refuse_rename);
  auto result = write_file_atomically(folder.path(), "settings.json", std::string_view("{\"frameRate\": 60}"));
  detail::set_before_rename_hook_for_testing(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::permission_denied);
  EXPECT_EQ(folder.read("settings.json"), "{\n  \"frameRate\": 30\n}");
  EXPECT_EQ(folder.read("settings.json.tmp"), "{\"frameRate\": 60}");
}

std::error_code crash_now(const std::filesystem::path&, const std::filesystem::path&) { _exit(3); }

// The process dies after the new bytes are on disk and before the rename.
TEST(AtomicWrite, CrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
  TempFolder folder;
  folder.write("combos.json", "[]");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    detail::set_before_rename_hook_for_testing(&crash_now);
    (void)write_file_atomically(folder.path(), "combos.json", std::string_view("[{\"id\":\"a\"}]"));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the child died at the crash point";
  EXPECT_EQ(folder.read("combos.json"), "[]");
  EXPECT_EQ(folder.read("combos.json.tmp"), "[{\"id\":\"a\"}]");
}

TEST(AtomicWrite, NewFilesTakeTheUmask) {
  TempFolder folder;
  const mode_t previous = umask(022);
  ASSERT_TRUE(write_file_atomically(folder.path(), "onboarding_done", std::string_view("1700000000")));
  umask(previous);
  const auto perms = std::filesystem::status(folder.path() / "onboarding_done").permissions();
  EXPECT_EQ(perms, std::filesystem::perms(0644));
}

TEST(JsonErrorToIoError, PositionOrMessageAlone) {
  EXPECT_EQ(json_error_to_io_error("expected value", 3, 7).message, "expected value at line 3 column 7");
  EXPECT_EQ(json_error_to_io_error("key must be a string").message, "key must be a string");
}

}  // namespace
}  // namespace brelvano::app
