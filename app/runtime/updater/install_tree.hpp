#pragma once

// The per-user installation: `<root>/versions/<v>/` holds one version (bin/brelvano,
// VERSION, its data), `<root>/current` links to the running one and `<root>/bin/brelvano`
// is the launcher that execs `current/bin/brelvano`. An install unpacks the new version
// beside the others, then switches `current` in one rename.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive_extract.hpp"
#include "updater_error.hpp"

namespace brelvano::app::updater {

// "$XDG_DATA_HOME/com.tivrelund.brelvano", else "~/.local/share/com.tivrelund.brelvano";
// none without a home.
std::optional<std::filesystem::path> per_user_install_root();

struct InstallTree {
  std::filesystem::path root;
  [[nodiscard]] std::filesystem::path versions() const { return root / "versions"; }
  [[nodiscard]] std::filesystem::path current() const { return root / "current"; }
  [[nodiscard]] std::filesystem::path launcher() const { return root / "bin" / "brelvano"; }
};

// The tree `program` runs from: `<root>/versions/<v>/bin/brelvano` with the launcher and
// `current` beside it, and a root this user may write. A build tree or a package is not.
std::expected<InstallTree, UpdaterError> running_install_tree(const std::filesystem::path& root,
                                                              const std::filesystem::path& program);

// The launcher to start when `program` runs from the per-user tree; none otherwise.
std::optional<std::filesystem::path> installed_launcher(const std::filesystem::path& program);

// The running program's own file (/proc/self/exe resolved).
std::filesystem::path running_program_path();

// Installs `archive` (already verified) as `version`: staging beside the versions, the
// checks of bin/brelvano and VERSION, the rename into place, the switch of `current`, and
// keeps the version it replaces (older ones are removed). Any failure before the switch
// leaves `current` and versions/ as they were.
std::expected<void, UpdaterError> install_version(const InstallTree& tree, std::string_view version,
                                                  std::string_view archive, const ExtractLimits& limits = {});

}  // namespace brelvano::app::updater
