/*
 * Finds the per-user tree a program runs from and puts a new version into it. install_version
 * unpacks into a hidden staging folder under versions/, checks and syncs it, renames it to its
 * version name, then replaces the `current` link by a second rename. That order matters: `current`
 * moves only once the new folder is complete under its final name, and older versions are deleted
 * only after that. A guard removes the unfinished folder on each early return. Path checks compare
 * canonical paths, so links on the way to the program don't matter.
 */
#include "install_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "brelvano/app/settings_folder.hpp"
#include "updater_log.hpp"

namespace brelvano::app::updater {
namespace {

namespace fs = std::filesystem;

UpdaterError install_error(std::string detail) { return UpdaterError(UpdaterErrorKind::install, std::move(detail)); }

std::string errno_text(int error) { return std::strerror(error); }

// Used on folders after a rename: syncing the folder itself is what makes its changed entries last
// through a crash. A read-only descriptor is enough for that.
bool fsync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Every file and folder of the unpacked tree reaches the disk before it is renamed into
// place. syncfs covers them all at once.
bool sync_tree(const fs::path& path) {
  // syncfs needs just one descriptor on the file system, and flushes that whole file system, not
  // the tree alone.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

// A file that is absent or can't be read gives an empty string, which never equals a version name
// since install_version refuses empty ones. "1.0.5\n" gives "1.0.5".
std::string trimmed_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// The version folder `current` names, relative ("versions/1.0.5") or absolute.
std::optional<fs::path> current_target(const InstallTree& tree) {
  // Reads one link level without requiring the target to exist; a relative target is joined to the
  // root, because the link lies there.
  std::error_code error;
  const auto target = fs::read_symlink(tree.current(), error);
  if (error) return std::nullopt;
  return target.is_absolute() ? target : tree.root / target;
}

}  // namespace

std::optional<fs::path> per_user_install_root() {
  // A relative or empty value is ignored as if unset, and HOME is tried next.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / kBundleIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local" / "share" / kBundleIdentifier;
  }
  return std::nullopt;
}

fs::path running_program_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  // The empty path on failure makes fs::canonical fail in the callers' checks, so such a program
  // counts as not installed.
  return error ? fs::path() : path;
}

std::expected<InstallTree, UpdaterError> running_install_tree(const fs::path& root, const fs::path& program) {
  std::error_code error;
  // Both paths are resolved before they are compared by name: a program started through
  // current/bin/brelvano becomes versions/1.0.5/bin/brelvano under the real root.
  const auto real_root = fs::canonical(root, error);
  if (error) return std::unexpected(UpdaterError(UpdaterErrorKind::not_installed_tree, program.string()));
  const auto real_program = fs::canonical(program, error);
  if (error) return std::unexpected(UpdaterError(UpdaterErrorKind::not_installed_tree, program.string()));
  // <root>/versions/<v>/bin/brelvano
  const fs::path bin = real_program.parent_path();
  const fs::path version = bin.parent_path();
  if (real_program.filename() != "brelvano" || bin.filename() != "bin" || version.parent_path() != real_root / "versions") {
    return std::unexpected(UpdaterError(UpdaterErrorKind::not_installed_tree, real_program.string()));
  }
  InstallTree tree{real_root};
  if (!fs::is_symlink(tree.current(), error) || !fs::exists(tree.launcher(), error)) {
    return std::unexpected(UpdaterError(UpdaterErrorKind::not_installed_tree, real_program.string()));
  }
  // An install writes in both folders: current.new and the switch in the root, staging and version
  // folders in versions/.
  if (::access(real_root.c_str(), W_OK) != 0 || ::access(tree.versions().c_str(), W_OK) != 0) {
    return std::unexpected(UpdaterError(UpdaterErrorKind::not_writable, real_root.string()));
  }
  return tree;
}

// Makes the same path check as running_install_tree but asks for neither a `current` link nor
// write access, as starting the launcher changes nothing in the tree.
std::optional<fs::path> installed_launcher(const fs::path& program) {
  const auto root = per_user_install_root();
  if (!root) return std::nullopt;
  std::error_code error;
  const auto real_root = fs::canonical(*root, error);
  if (error) return std::nullopt;
  const auto real_program = fs::canonical(program, error);
  if (error) return std::nullopt;
  const fs::path version = real_program.parent_path().parent_path();
  if (real_program.filename() != "brelvano" || real_program.parent_path().filename() != "bin" ||
      version.parent_path() != real_root / "versions") {
    return std::nullopt;
  }
  const InstallTree tree{real_root};
  if (!fs::exists(tree.launcher(), error)) return std::nullopt;
  return tree.launcher();
}

std::expected<void, UpdaterError> install_version(const InstallTree& tree, std::string_view version,
                                                  std::string_view archive, const ExtractLimits& limits) {
  const std::string name(version);
  // A slash would place the folder elsewhere. A leading dot covers "." and "..", and would also
  // hide the version from the clean-up loop, which skips dotted names.
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) {
    return std::unexpected(install_error(fmt::format("\"{}\" cannot name a version folder", name)));
  }
  const fs::path versions = tree.versions();
  // Staging lies inside versions/ so that the later rename stays on one file system. mkdtemp
  // replaces the X characters in this string and creates the folder with mode 0700, hence the
  // chmod that follows.
  std::string pattern = (versions / ".staging-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(UpdaterError(UpdaterErrorKind::temporary_folder, errno_text(errno)));
  }
  const fs::path staging = pattern;
  // Whatever goes wrong before the switch leaves no trace.
  struct StagingGuard {
    fs::path path;
    bool keep = false;
    ~StagingGuard() {
      if (keep) return;
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } guard{staging};
  ::chmod(staging.c_str(), 0755);

  if (auto unpacked = extract_release_archive(archive, staging, limits); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  struct stat program {};
  // lstat doesn't follow links, so a symbolic link at bin/brelvano is refused even when it leads
  // to an executable.
  if (::lstat((staging / "bin" / "brelvano").c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return std::unexpected(install_error("the archive holds no executable bin/brelvano"));
  }
  if (const auto stated = trimmed_file(staging / "VERSION"); stated != version) {
    return std::unexpected(install_error(fmt::format("the archive's VERSION says \"{}\", not {}", stated, version)));
  }
  if (!sync_tree(staging)) return std::unexpected(install_error(fmt::format("sync: {}", errno_text(errno))));

  // Read before the switch; afterwards `current` names the new version and the one to keep would
  // be unknown.
  const auto previous = current_target(tree);
  const fs::path target = versions / name;
  std::error_code error;
  // Must come before the removal below, which would otherwise delete the folder in use. When the
  // target doesn't exist, equivalent gives false and the install goes on.
  if (previous && fs::equivalent(*previous, target, error)) {
    return std::unexpected(install_error(fmt::format("version {} is the one running", name)));
  }
  // symlink_status also sees a dangling link. Clearing the name is needed because rename can't
  // replace a folder that has content.
  if (fs::exists(fs::symlink_status(target, error))) {
    fs::remove_all(target, error);  // left by an install that never switched to it
    if (error) return std::unexpected(install_error(fmt::format("{}: {}", target.string(), error.message())));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    return std::unexpected(install_error(fmt::format("rename into {}: {}", target.string(), errno_text(errno))));
  }
  guard.path = target;  // from here a failure removes the new version instead

  // symlink fails on an existing name, so a leftover link goes first. The relative target, such as
  // "versions/1.0.6", stays valid if the whole tree is moved.
  const fs::path next = tree.root / "current.new";
  ::unlink(next.c_str());
  if (::symlink((fs::path("versions") / name).c_str(), next.c_str()) != 0) {
    return std::unexpected(install_error(fmt::format("link {}: {}", next.string(), errno_text(errno))));
  }
  // rename replaces the old link in one step, so `current` exists at every moment.
  if (::rename(next.c_str(), tree.current().c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int failure = errno;
    ::unlink(next.c_str());
    return std::unexpected(install_error(fmt::format("switch {}: {}", tree.current().string(), errno_text(failure))));
  }
  // `current` now names this folder, so the guard must no longer delete it.
  guard.keep = true;
  fsync_path(versions);
  fsync_path(tree.root);

  // One previous version stays for going back; older ones go.
  std::vector<fs::path> older;
  // Paths are gathered first so that nothing is deleted while the folder is being iterated. With
  // 1.0.4 present and 1.0.5 current, installing 1.0.6 lists only 1.0.4.
  for (const auto& entry : fs::directory_iterator(versions, error)) {
    const auto entry_name = entry.path().filename().string();
    if (entry_name.starts_with('.') || entry_name == name) continue;
    if (previous && fs::equivalent(entry.path(), *previous, error)) continue;
    older.push_back(entry.path());
  }
  for (const auto& path : older) {
    const auto entry_name = path.filename().string();
    std::error_code removed;
    fs::remove_all(path, removed);
    // Only logged: the new version is already in place, so the install still succeeds.
    if (removed) kUpdaterLog.warn("updater: cannot remove the old version {}: {}", entry_name, removed.message());
  }
  return {};
}

}  // namespace brelvano::app::updater
