/*
 * Storage is exercised against a real temporary folder: atomic replacement, which files may be
 * read, and numbered backups. Faults come from a process-wide hook that runs before the rename, so
 * a test either clears it again or sets it in a forked child that exits. Reads that could block
 * and the memory measurement also run in a child, whose exit status carries the verdict back to
 * the parent's assertion. Tests that check permission bits pin the umask first and put it back,
 * since it too belongs to the whole process.
 */
#include "brelvano/app/storage.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brelvano::app {
namespace {

using testing::TempFolder;

TEST(AtomicWrite, ReplacesTheTargetThroughItsTemporaryFile) {
  TempFolder folder;
  folder.write("settings.json", "old");
  // Longer than "new" on purpose: a writer that reused this file without truncating it would leave
  // a tail, and the target would read "newle leftover from...".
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

// Stands in for a failing rename: the write gives up with the error code the hook returns and
// reports that code as its own.
std::error_code refuse_rename(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::permission_denied);
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetBytesAndTheNewOnesInTmp) {
  TempFolder folder;
  folder.write("settings.json", "{\n  \"frameRate\": 30\n}");
  detail::set_before_rename_hook_for_testing(&refuse_rename);
  auto result = write_file_atomically(folder.path(), "settings.json", std::string_view("{\"frameRate\": 60}"));
  // Cleared before the assertions, because a failed ASSERT returns from the test at once and a
  // hook left in place would refuse the writes of later tests in this process.
  detail::set_before_rename_hook_for_testing(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::permission_denied);
  EXPECT_EQ(folder.read("settings.json"), "{\n  \"frameRate\": 30\n}");
  EXPECT_EQ(folder.read("settings.json.tmp"), "{\"frameRate\": 60}");
}

// _exit runs no destructors or exit handlers, so nothing tidies up after the write, just as in a
// real crash. Status 3 differs from the 0 the child ends with when the hook is not reached.
std::error_code crash_now(const std::filesystem::path&, const std::filesystem::path&) { _exit(3); }

// The process dies after the new bytes are on disk and before the rename.
TEST(AtomicWrite, CrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
  TempFolder folder;
  folder.write("combos.json", "[]");
  // The child shares the folder on disk with the parent. Both of its ways out use _exit, so its
  // copy of `folder` is not destroyed and the files stay for the parent to read.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    detail::set_before_rename_hook_for_testing(&crash_now);
    (void)write_file_atomically(folder.path(), "combos.json", std::string_view("[{\"id\":\"a\"}]"));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the child died at the crash point";
  EXPECT_EQ(folder.read("combos.json"), "[]");
  EXPECT_EQ(folder.read("combos.json.tmp"), "[{\"id\":\"a\"}]");
}

TEST(AtomicWrite, NewFilesTakeTheUmask) {
  TempFolder folder;
  // Fixes the result whatever umask the test runner has: 0666 masked with 022 gives the 0644
  // expected below.
  const mode_t previous = umask(022);
  ASSERT_TRUE(write_file_atomically(folder.path(), "onboarding_done", std::string_view("1700000000")));
  umask(previous);
  const auto perms = std::filesystem::status(folder.path() / "onboarding_done").permissions();
  EXPECT_EQ(perms, std::filesystem::perms(0644));
}

// Runs `body` in a child that SIGALRM ends after `seconds`: a read that waits for
// good, or one that never ends, fails the test instead of hanging it. Returns the
// child's exit status, or 128 + the signal that ended it.
int in_storage_child(const std::function<int()>& body, unsigned seconds = 5) {
  const pid_t child = fork();
  if (child == 0) {
    // SIGALRM is left at its default action, which ends the process. It is signal 14 on Linux, so
    // a timeout returns 142, well apart from the small codes the bodies return.
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux this is the peak in KiB, not the current use, and it does not fall when memory is
  // freed. The difference of two readings is therefore how far the peak rose in between.
  return usage.ru_maxrss;
}

// `make` creates the entry at the given path, `kind` is the wording expected between the
// parentheses of the error message, and `name` becomes the test's suffix.
struct KindCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  const char* kind;
};

class StoredFileKinds : public ::testing::TestWithParam<KindCase> {};

// A FIFO would block the open until a writer came; /dev/zero never ends.
TEST_P(StoredFileKinds, OnlyARegularFileIsRead) {
  TempFolder folder;
  const auto path = folder.path() / "settings.json";
  GetParam().make(path);
  const std::string kind = GetParam().kind;
  // The exit code tells what went wrong: 1 for a read that succeeded, 2 for an error of another
  // class, 3 for a different message. A FIFO must give "not a regular file (a FIFO)" to reach 0.
  EXPECT_EQ(in_storage_child([&] {
              auto read = read_file_bytes(path);
              if (read) return 1;
              if (read.error().not_found() || read.error().too_large()) return 2;
              return read.error().message == "not a regular file (" + kind + ")" ? 0 : 3;
            }),
            0);
}

// The link case expects "a device", so the kind is judged on the link's target and not on the
// link. The names use only letters and underscores because GoogleTest accepts no other punctuation
// in them.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredFileKinds,
    ::testing::Values(KindCase{"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
                      KindCase{"link_to_dev_zero",
                               [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, "a device"},
                      KindCase{"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredFile, ALinkToAPlainFileIsFollowed) {
  TempFolder folder;
  folder.write("real.json", "{}");
  std::filesystem::create_symlink(folder.path() / "real.json", folder.path() / "settings.json");
  EXPECT_EQ(read_file_bytes(folder.path() / "settings.json").value(), "{}");
}

TEST(StoredFile, AFileAboveTheLimitIsNotRead) {
  TempFolder folder;
  // The limit is inclusive: with a limit of 10, ten bytes are read and eleven are refused.
  folder.write("ten", "0123456789");
  folder.write("eleven", "0123456789A");
  EXPECT_EQ(read_file_bytes(folder.path() / "ten", 10).value(), "0123456789");
  auto refused = read_file_bytes(folder.path() / "eleven", 10);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().too_large()) << refused.error().message;
  // The default limit: a sparse file larger than any real settings file.
  folder.write("big", "");
  std::filesystem::resize_file(folder.path() / "big", kStoredFileLimit + 1);
  EXPECT_TRUE(read_file_bytes(folder.path() / "big").error().too_large());
}

TEST(AtomicWrite, APrivateFileStaysPrivateWhenReplaced) {
  TempFolder folder;
  folder.write("settings.json", "{}");
  ::chmod((folder.path() / "settings.json").c_str(), 0600);
  // Under this umask a newly made file would normally get 0644, so finding 0600 afterwards shows
  // that the mode was carried over from the file being replaced.
  const mode_t previous = umask(022);
  ASSERT_TRUE(write_file_atomically(folder.path(), "settings.json", std::string_view("{\"padding\": 8}")));
  umask(previous);
  EXPECT_EQ(std::filesystem::status(folder.path() / "settings.json").permissions(), std::filesystem::perms(0600));
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  // st_mode also holds the file type, so a regular file with mode 0640 reads as 0100640 until the
  // mask drops the upper bits.
  return info.st_mode & 0777;
}

TEST(Backups, KeepTheModeAndNumberTheEarlierCopies) {
  TempFolder folder;
  const mode_t previous = umask(022);
  // Each round shifts the earlier copies one number up, and three numbered ones are kept beside
  // the newest. After six rounds "bad 6" has no number, "bad 5" to "bad 3" are 1 to 3, and the
  // first two are gone. Only the last round uses 0640, which shows that each copy keeps the mode
  // of its own source.
  for (int i = 1; i <= 6; ++i) {
    folder.write("settings.json", "bad " + std::to_string(i));
    ::chmod((folder.path() / "settings.json").c_str(), i == 6 ? 0640 : 0600);
    ASSERT_TRUE(back_up_file(folder.path(), "settings.json", "settings.json.invalid")) << i;
  }
  umask(previous);
  EXPECT_EQ(folder.read("settings.json.invalid"), "bad 6");
  EXPECT_EQ(folder.read("settings.json.invalid.1"), "bad 5");
  EXPECT_EQ(folder.read("settings.json.invalid.2"), "bad 4");
  EXPECT_EQ(folder.read("settings.json.invalid.3"), "bad 3");
  EXPECT_FALSE(folder.exists("settings.json.invalid.4"));
  EXPECT_FALSE(folder.exists("settings.json.invalid.tmp"));
  EXPECT_EQ(mode_of(folder.path() / "settings.json.invalid"), 0640u);
  EXPECT_EQ(mode_of(folder.path() / "settings.json.invalid.1"), 0600u) << "never wider than the file it keeps";
  // Backing up copies, so the source is still there, unlike with the move in the next test.
  EXPECT_EQ(folder.read("settings.json"), "bad 6");
}

TEST(Backups, AMoveAsideKeepsTheEarlierOne) {
  TempFolder folder;
  folder.write("combos.json", "{}");
  ASSERT_TRUE(move_file_to_backup(folder.path(), "combos.json", "combos.json.corrupt"));
  folder.write("combos.json", "[");
  ASSERT_TRUE(move_file_to_backup(folder.path(), "combos.json", "combos.json.corrupt"));
  EXPECT_FALSE(folder.exists("combos.json"));
  EXPECT_EQ(folder.read("combos.json.corrupt"), "[");
  EXPECT_EQ(folder.read("combos.json.corrupt.1"), "{}");
}

// A file far above the read limit is copied whole, without being held in memory.
TEST(Backups, AHugeFileIsCopiedInChunks) {
  TempFolder folder;
  // 96 chunks of 1 MiB, six times the growth allowed below, so a copy that loaded the whole file
  // could not pass.
  constexpr std::uintmax_t size = 96u * 1024 * 1024;
  {
    std::string chunk(1 << 20, 'x');
    std::FILE* out = std::fopen((folder.path() / "settings.json").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (std::uintmax_t i = 0; i < size / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
  }
  EXPECT_EQ(in_storage_child(
                [&] {
                  // Read in the child right before the copy, so memory the test binary already
                  // uses is not counted.
                  const long before = max_rss_kib();
                  if (!back_up_file(folder.path(), "settings.json", "settings.json.invalid")) return 1;
                  return max_rss_kib() - before < 16 * 1024 ? 0 : 2;
                },
                60),
            0);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "settings.json.invalid"), size);
  EXPECT_TRUE(same_file_content(folder.path() / "settings.json", folder.path() / "settings.json.invalid"));
}

TEST(Backups, SameContentComparesBytes) {
  TempFolder folder;
  folder.write("a", "abc");
  folder.write("b", "abc");
  // Same length as the others, so comparing sizes cannot settle it and the last byte has to be
  // looked at.
  folder.write("c", "abd");
  EXPECT_TRUE(same_file_content(folder.path() / "a", folder.path() / "b"));
  EXPECT_FALSE(same_file_content(folder.path() / "a", folder.path() / "c"));
  // A file that cannot be opened counts as different, not as a match.
  EXPECT_FALSE(same_file_content(folder.path() / "a", folder.path() / "missing"));
}

// The position is appended only when a line and column are passed; otherwise the message goes
// through unchanged.
TEST(JsonErrorToIoError, PositionOrMessageAlone) {
  EXPECT_EQ(json_error_to_io_error("expected value", 3, 7).message, "expected value at line 3 column 7");
  EXPECT_EQ(json_error_to_io_error("key must be a string").message, "key must be a string");
}

}  // namespace
}  // namespace brelvano::app
