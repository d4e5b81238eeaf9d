// Unpacking a release and switching the per-user tree to it: only what stays inside the
// tree is written, and every refusal leaves `current` and versions/ as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "brelvano/app/plugins.hpp"
#include "brelvano_test_paths.hpp"
#include "runtime/updater/archive_extract.hpp"
#include "runtime/updater/install_tree.hpp"
#include "support/temp_folder.hpp"
#include "support/update_fixtures.hpp"

namespace brelvano::app::updater {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::make_archive;
using testing::version_tree;

// Paths of everything beneath `root`, as a set, so two snapshots compare with == whatever order
// the directory is read in. The iterator does not descend through directory links, so `current`
// counts as one name and its version's files are not listed twice. Contents, modes and link
// targets are not part of the result.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> names;
  // Lexically: fs::relative would resolve `current` into the version it names.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

// Gives each test its own tree with 1.0.5 installed. `program` stands for the path of the running
// executable, and tree() reads it afresh on each call, so a test can play a later version by
// assigning it another path.
struct InstallTreeTest : ::testing::Test {
  // Must stay declared ahead of `root`, whose initialiser calls home.path(): members are
  // initialised in the order they are declared.
  testing::TempFolder home;
  fs::path root = home.path() / "data" / "com.tivrelund.brelvano";
  fs::path program;
  void SetUp() override { program = testing::lay_out_install_tree(root, "1.0.5"); }
  [[nodiscard]] InstallTree tree() const {
    auto found = running_install_tree(root, program);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(found.has_value()) << found.error().message();
    return *found;
  }
  // The raw text of the link, not the path it resolves to. Comparing it with "versions/1.0.5"
  // therefore also pins that the link is relative to the root.
  [[nodiscard]] std::string current() const { return fs::read_symlink(root / "current").string(); }
};

// Two installs in a row are needed here: the first shows that the replaced version stays, the
// second that the one before it goes. Both pass through tree(), so the running program has to lie
// in the tree each time.
TEST_F(InstallTreeTest, AnInstallSwitchesCurrentAndKeepsOnePreviousVersion) {
  ASSERT_TRUE(install_version(tree(), "1.0.6", make_archive(version_tree("1.0.6"))).has_value());
  EXPECT_EQ(current(), "versions/1.0.6");
  EXPECT_TRUE(fs::exists(root / "versions" / "1.0.5" / "bin" / "brelvano"));
  EXPECT_EQ(testing::read_file(root / "versions" / "1.0.6" / "share" / "readme.txt"), "data\n");
  // The `struct` keyword is required, because a function of the same name hides the type. The mode
  // is read from the unpacked file, so this checks that the owner's execute bit survived the
  // archive.
  struct stat info {};
  ASSERT_EQ(::stat((root / "versions" / "1.0.6" / "bin" / "brelvano").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_FALSE(fs::exists(root / "current.new"));

  // The next install keeps 1.0.6 (the one it replaces) and removes 1.0.5.
  program = root / "versions" / "1.0.6" / "bin" / "brelvano";
  ASSERT_TRUE(install_version(tree(), "1.0.7", make_archive(version_tree("1.0.7"))).has_value());
  EXPECT_EQ(current(), "versions/1.0.7");
  // The listing is recursive, yet the bare name "1.0.5" can match nothing but the version folder
  // itself, as files inside it appear as "1.0.5/...". The count is thus 0 or 1.
  EXPECT_EQ(listing(root / "versions").count("1.0.5"), 0u);
  EXPECT_EQ(listing(root / "versions").count("1.0.6"), 1u);
  // Whatever lies inside a staging folder would carry the folder's name as its prefix, so this one
  // test covers the folder and its contents.
  for (const auto& name : listing(root / "versions")) EXPECT_FALSE(name.starts_with(".staging")) << name;
}

TEST_F(InstallTreeTest, EveryUnsafeOrIncompleteArchiveLeavesTheTreeAsItWas) {
  // Adds the entries under test to a complete 1.0.6 tree, so that a refusal can be put down to
  // them and not to a missing program or VERSION. They are handed over after the good entries,
  // which means a refusal may come when some of those are already unpacked.
  auto with = [](std::vector<ArchiveEntry> extra) {
    auto entries = version_tree("1.0.6");
    for (auto& entry : extra) entries.push_back(std::move(entry));
    return make_archive(entries);
  };
  struct Case {
    const char* what;
    std::string archive;
  };
  // Paths count from the version's folder. "share/../../x" enters share, returns, then leaves the
  // folder. The link pair is subtler: share/top points to "..", the folder itself, which is
  // allowed; "share/top/.." reads as plain share when the text is shortened, but followed through
  // the link it is the folder's parent. The entry "lib/x" names no climb at all and is refused
  // because lib is a link. The last rows have harmless paths and fail on content: program missing
  // or not executable, VERSION different, or bytes that do not unpack.
  const Case cases[] = {
      {"../x", with({ArchiveEntry::file("../x", "out")})},
      {"a climb inside a name", with({ArchiveEntry::file("share/../../x", "out")})},
      {"/etc/x", with({ArchiveEntry::file("/etc/x", "out")})},
      {"a link to an absolute path", with({ArchiveEntry::link("share/passwd", "/etc/passwd")})},
      {"a link climbing out", with({ArchiveEntry::link("share/up", "../../x")})},
      {"a link climbing back out through another", with({ArchiveEntry::link("share/top", ".."),
                                                         ArchiveEntry::link("out", "share/top/..")})},
      {"a hard link out", with({ArchiveEntry{"share/hard", ArchiveEntry::Type::hardlink, "../../../etc/passwd", 0644}})},
      {"a hard link in", with({ArchiveEntry{"share/hard", ArchiveEntry::Type::hardlink, "VERSION", 0644}})},
      {"a device node", with({ArchiveEntry{"share/null", ArchiveEntry::Type::char_device, "", 0666}})},
      {"a fifo", with({ArchiveEntry{"share/pipe", ArchiveEntry::Type::fifo, "", 0644}})},
      {"a write through an in-tree link", with({ArchiveEntry::link("lib", "share"), ArchiveEntry::file("lib/x", "x")})},
      {"no program", make_archive({ArchiveEntry::file("VERSION", "1.0.6\n")})},
      {"a program that cannot run", make_archive({ArchiveEntry::file("bin/brelvano", "x", 0644),
                                                  ArchiveEntry::file("VERSION", "1.0.6\n")})},
      {"another VERSION", make_archive(version_tree("1.0.7"))},
      {"not an archive", "plain bytes"},
      {"half an archive", make_archive(version_tree("1.0.6")).substr(0, 60)},
  };
  // Taken once, before the first case, and over the whole root. Anything a refused install leaves
  // behind, a staging folder included, makes its own case fail and the later ones too.
  const auto before = listing(root);
  for (const auto& c : cases) {
    const auto installed = install_version(tree(), "1.0.6", c.archive);
    // An ASSERT, because the lines below call error(), which needs a result without a value.
    ASSERT_FALSE(installed.has_value()) << c.what;
    // Either kind is accepted, since a case may be stopped while unpacking or by the checks on the
    // unpacked tree; the table does not say which.
    EXPECT_TRUE(installed.error().kind() == UpdaterErrorKind::archive ||
                installed.error().kind() == UpdaterErrorKind::install)
        << c.what << ": " << installed.error().message();
    // Checked apart from the listing, which would look the same if `current` had been pointed at
    // another target.
    EXPECT_EQ(current(), "versions/1.0.5") << c.what;
    EXPECT_EQ(listing(root), before) << c.what;
  }
  // The listing cannot see above the root, so escaped files are looked for by name. The root is
  // home/data/com.tivrelund.brelvano: a climb ending one level above it would leave data/x, two
  // levels above it home/x.
  EXPECT_FALSE(fs::exists(home.path() / "data" / "x"));
  EXPECT_FALSE(fs::exists(home.path() / "x"));
}

// The counterpart of the refusals: links that stay inside the version are kept as links, with
// their text unchanged. Here lib is a real folder, so files beneath it are accepted, unlike the
// case where lib is itself a link.
TEST_F(InstallTreeTest, InTreeLinksStayAndSetIdBitsGo) {
  auto entries = version_tree("1.0.6");
  entries.push_back(ArchiveEntry{"lib", ArchiveEntry::Type::folder, "", 0755});
  // 06755 is 04000 (set-user-id) plus 02000 (set-group-id) plus the ordinary 0755. The first two
  // must be gone after the install.
  entries.push_back(ArchiveEntry::file("lib/libx.so.1", "so", 06755));
  entries.push_back(ArchiveEntry::link("lib/libx.so", "libx.so.1"));
  // Resolved from the folder holding the link: ".." leads from share to the version's folder, and
  // lib/libx.so.1 goes down from there. A target with ".." is accepted as long as it ends inside.
  entries.push_back(ArchiveEntry::link("share/lib", "../lib/libx.so.1"));
  ASSERT_TRUE(install_version(tree(), "1.0.6", make_archive(entries)).has_value());
  const auto version = root / "versions" / "1.0.6";
  EXPECT_EQ(fs::read_symlink(version / "lib" / "libx.so"), "libx.so.1");
  // Reading opens the link's target, so getting "so" shows that the link leads to the unpacked
  // library and not just that it exists.
  EXPECT_EQ(testing::read_file(version / "share" / "lib"), "so");
  struct stat info {};
  ASSERT_EQ(::stat((version / "lib" / "libx.so.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u);
}

// Both archives are the ordinary 1.0.6 tree that installs under the default limits, and each
// attempt lowers a single limit. The refusal therefore comes from that limit, and `current` must
// not have moved after either.
TEST_F(InstallTreeTest, CapsOnEntriesAndSize) {
  ExtractLimits few;
  few.max_entries = 3;
  EXPECT_FALSE(install_version(tree(), "1.0.6", make_archive(version_tree("1.0.6")), few).has_value());
  ExtractLimits small;
  // The file share/readme.txt alone, "data" and a newline, takes 5 of these 10 bytes.
  small.max_total_bytes = 10;
  EXPECT_FALSE(install_version(tree(), "1.0.6", make_archive(version_tree("1.0.6")), small).has_value());
  EXPECT_EQ(current(), "versions/1.0.5");
}

TEST_F(InstallTreeTest, OnlyAProgramRunningFromTheWritableTreeCanInstall) {
  // A build tree, a package, a stray copy: not the tree.
  testing::write_file(home.path() / "build" / "brelvano", "x", 0755);
  // Neither path lies under the root, so both must be refused with the same kind, whether or not
  // the root itself is in order.
  for (const fs::path& elsewhere : {home.path() / "build" / "brelvano", fs::path("/usr/bin/sh")}) {
    const auto found = running_install_tree(root, elsewhere);
    ASSERT_FALSE(found.has_value()) << elsewhere;
    EXPECT_EQ(found.error().kind(), UpdaterErrorKind::not_installed_tree);
  }
  // The reverse mismatch: the program is a real one from a tree, but the root given does not
  // exist.
  EXPECT_FALSE(running_install_tree(home.path() / "missing", program).has_value());
  // Permission bits do not stop the superuser from writing, so under uid 0 the chmod would not
  // make the folder unwritable and the check would have nothing to show.
  if (::geteuid() != 0) {
    ::chmod(root.c_str(), 0555);
    // The result is kept and the mode put back before anything is asserted. An ASSERT returns from
    // the test at once, and a root left at 0555 could not be emptied when the temporary folder is
    // removed.
    const auto found = running_install_tree(root, program);
    ::chmod(root.c_str(), 0755);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), UpdaterErrorKind::not_writable);
  }
  // Through `current`, as the launcher starts it.
  EXPECT_TRUE(running_install_tree(root, root / "current" / "bin" / "brelvano").has_value());
}

}  // namespace
}  // namespace brelvano::app::updater

namespace brelvano::app::updater {
namespace {

// Sets one environment variable for a test's scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may no longer be
  // valid once the variable changes.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A copy would restore the variable a second time, perhaps in the middle of another scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Runs on an early return from a failed ASSERT as well, so the changed variable does not reach
  // the tests that follow in the same process.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied: the name has to outlive the object, as a string literal does.
  const char* name_;
  // Empty means the variable was not set, which is different from set to an empty string. The
  // first is undone with unsetenv, the second by setting "" again.
  std::optional<std::string> old_;
};

// Makes a path one word for the shell. Inside single quotes nothing is special except the quote
// itself, which is written by closing, adding an escaped quote and opening again: it's becomes
// 'it'\''s'.
std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// std::system returns a wait status, not the exit code, so the code has to be taken out of it. A
// script that exits with 3 gives 3; one ended by a signal gives -1, which no exit code can equal.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The login item's Exec line, written by the plug-in for `running`.
std::string autostart_exec(const fs::path& folder, const fs::path& running) {
  // The plug-in is built anew and the entry written again on each call, so one folder can serve
  // several calls with different programs.
  AutostartPlugin autostart(folder, AutostartPlugin::program_for(running));
  EXPECT_TRUE(autostart.enable().has_value());
  const std::string text = testing::read_file(autostart.entry_path());
  // The leading newline ties the match to the start of a line, so a key that merely ends in
  // "Exec=" is not taken for it.
  const auto start = text.find("\nExec=");
  // Returning the whole text lets the caller's failed comparison show what was written.
  if (start == std::string::npos) return text;
  // "\nExec=" is 6 characters. In "A\nExec=b\n" start is 1, the value begins at 7, the next
  // newline is at 8, and 8 - 1 - 6 leaves a length of 1: "b". The second search begins at start +
  // 1 so that it does not find the same newline again.
  return text.substr(start + 6, text.find('\n', start + 1) - start - 6);
}

// The login item and the desktop entry start the launcher when the program runs from the
// per-user tree; any other program names itself.
TEST(InstalledLauncher, OnlyTheTreesProgramHasALauncher) {
  testing::TempFolder home;
  const auto data = home.path() / "data";
  const auto root = data / "com.tivrelund.brelvano";
  const auto program = testing::lay_out_install_tree(root, "1.0.5");
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate what `saved` points to. Afterwards `saved` is compared
  // with null and not read through.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_EQ(per_user_install_root(), data / "com.tivrelund.brelvano");
  // The expected path is built from the canonical root, since the launcher is reported with links
  // resolved. The next check reaches the same file by way of `current` and must give the same
  // answer.
  EXPECT_EQ(installed_launcher(program), fs::canonical(root) / "bin" / "brelvano");
  EXPECT_EQ(installed_launcher(root / "current" / "bin" / "brelvano"), fs::canonical(root) / "bin" / "brelvano");
  testing::write_file(home.path() / "build" / "brelvano", "x", 0755);
  EXPECT_FALSE(installed_launcher(home.path() / "build" / "brelvano").has_value());
  if (saved != nullptr) {
    ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// From a version of the tree, the login item starts the tree's launcher, whichever way the
// version was reached; a program elsewhere names its own file.
TEST(InstalledLauncher, TheLoginItemFromTheTreeStartsTheLauncher) {
  testing::TempFolder home;
  const auto data = home.path() / "data";
  const auto root = data / "com.tivrelund.brelvano";
  const auto program = testing::lay_out_install_tree(root, "1.0.5");
  testing::write_file(home.path() / "build" / "brelvano", "x", 0755);
  // Has to be in place before the first autostart_exec call, because the per-user root is found
  // through XDG_DATA_HOME. It stays in force to the end of the test.
  const ScopedEnv xdg("XDG_DATA_HOME", data.string());
  const std::string launcher = "\"" + (fs::canonical(root) / "bin" / "brelvano").string() + "\"";
  EXPECT_EQ(autostart_exec(home.path() / "autostart", program), launcher);
  EXPECT_EQ(autostart_exec(home.path() / "autostart", root / "current" / "bin" / "brelvano"), launcher);
  EXPECT_EQ(autostart_exec(home.path() / "autostart", home.path() / "build" / "brelvano"),
            "\"" + (home.path() / "build" / "brelvano").string() + "\"");
  // An empty path is not an error: the entry then carries the bare command name instead of a
  // file's full path.
  EXPECT_EQ(AutostartPlugin::program_for({}), "brelvano");
  // Without a program named, the plug-in looks at the running one: this test binary, which
  // lies outside the tree.
  AutostartPlugin running(home.path() / "autostart");
  EXPECT_NE(running.entry_text().find("Exec=\"" + running_program_path().string() + "\"\n"), std::string::npos)
      << running.entry_text();
}

// The packaging scripts as a user and a release run them: install-user.sh lays out the
// first version with its launcher and desktop entry, and an archive from
// make_release_tree.sh installs over it and starts through the same launcher.
TEST(ReleasePackaging, TheUserInstallAndAReleaseArchiveMakeOneTree) {
  testing::TempFolder home;
  const auto data = home.path() / "data";
  const auto root = data / "com.tivrelund.brelvano";
  const auto out = home.path() / "ran";
  auto stub = [&](const std::string& version) {
    return "#!/bin/sh\nprintf '%s\\n' " + version + " \"$@\" > " + quoted(out) + "\n";
  };
  // A build folder as install-user.sh reads it.
  const auto build = home.path() / "build";
  testing::write_file(build / "app" / "brelvano", stub("1.0.5"), 0755);
  testing::write_file(build / "CMakeCache.txt",
                      "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nBRELVANO_VERSION:STRING=1.0.5\n");
  ASSERT_EQ(run("XDG_DATA_HOME=" + quoted(data) + " bash " + quoted(BRELVANO_INSTALL_USER_SCRIPT) + " " +
                quoted(build) + " >/dev/null"),
            0);
  // An exact comparison, so an additional file in the root fails it as much as a missing one.
  EXPECT_EQ(listing(root), (std::set<std::string>{"bin", "bin/brelvano", "current", "versions", "versions/1.0.5",
                                                  "versions/1.0.5/VERSION", "versions/1.0.5/bin",
                                                  "versions/1.0.5/bin/brelvano"}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.5");
  EXPECT_EQ(testing::read_file(root / "versions" / "1.0.5" / "VERSION"), "1.0.5\n");
  EXPECT_EQ(testing::read_file(root / "versions" / "1.0.5" / "bin" / "brelvano"), stub("1.0.5"));
  EXPECT_EQ(testing::read_file(root / "bin" / "brelvano"), testing::read_file(BRELVANO_LAUNCHER_SCRIPT));
  const auto entry = testing::read_file(data / "applications" / "com.tivrelund.brelvano.desktop");
  // The newlines and quotes in the pattern pin the whole line: an extra argument after the
  // launcher's path would not match.
  EXPECT_NE(entry.find("\nExec=\"" + (root / "bin" / "brelvano").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  // "one arg" is a single argument with a blank in it. If the launcher split it, the file would
  // show four lines after being read back instead of three.
  ASSERT_EQ(run(quoted(root / "bin" / "brelvano") + " 'one arg' two"), 0);
  EXPECT_EQ(testing::read_file(out), "1.0.5\none arg\ntwo\n");

  // The release archive of 1.0.6, installed by the updater's own step.
  testing::write_file(home.path() / "next" / "brelvano", stub("1.0.6"), 0755);
  const auto archive = home.path() / "brelvano-1.0.6-linux-tree.tar.gz";
  ASSERT_EQ(run("sh " + quoted(BRELVANO_RELEASE_TREE_SCRIPT) + " " + quoted(home.path() / "next" / "brelvano") +
                " 1.0.6 " + quoted(home.path() / "release-tree") + " " + quoted(archive)),
            0);
  // The tree is taken as seen by the running 1.0.5, and the same object serves both installs
  // below.
  const auto tree = running_install_tree(root, root / "versions" / "1.0.5" / "bin" / "brelvano");
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  const auto installed = install_version(*tree, "1.0.6", testing::read_file(archive));
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.6");
  EXPECT_EQ(testing::read_file(root / "versions" / "1.0.6" / "VERSION"), "1.0.6\n");
  EXPECT_TRUE(fs::exists(root / "versions" / "1.0.5" / "bin" / "brelvano")) << "the replaced version stays";
  // The launcher is the one install-user.sh placed, and it is started by the same path as before;
  // what changed in between is the version it ends up running.
  ASSERT_EQ(run(quoted(root / "bin" / "brelvano") + " again"), 0);
  EXPECT_EQ(testing::read_file(out), "1.0.6\nagain\n");
  // An archive whose VERSION is not the version it is installed as is refused.
  ASSERT_EQ(run("sh " + quoted(BRELVANO_RELEASE_TREE_SCRIPT) + " " + quoted(home.path() / "next" / "brelvano") +
                " 1.0.8 " + quoted(home.path() / "release-tree") + " " + quoted(archive)),
            0);
  // Three versions are in play: 1.0.6 is installed, the archive was just rebuilt as 1.0.8, and the
  // install asks for 1.0.7. The refusal must leave `current` on 1.0.6.
  EXPECT_FALSE(install_version(*tree, "1.0.7", testing::read_file(archive)).has_value());
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.6");
}

}  // namespace
}  // namespace brelvano::app::updater
