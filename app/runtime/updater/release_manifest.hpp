#pragma once

// The update manifest: one release object with its version, notes, publication time and
// either per-target entries under "platforms" or one top-level url and signature.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelvano/core/semver.hpp"
#include "updater_error.hpp"

namespace brelvano::app::updater {

struct Release {
  core::SemVer version;
  std::string version_text;  // the canonical form
  std::optional<std::string> notes;
  std::string released_at;  // "YYYY-MM-DD", or "" without a publication time
  std::string url;
  std::string signature;
};

// The target names this build looks for, in order: "linux-<arch>-tree", "linux-<arch>".
struct TargetNames {
  std::string primary;
  std::string fallback;
};
// None on a processor this program has no releases for.
std::optional<TargetNames> build_target_names();

// Reads a manifest body; the entry is the first of `targets` under "platforms", else
// the top-level url and signature.
std::expected<Release, UpdaterError> read_release(std::string_view body, const TargetNames& targets);

// The calendar date of an RFC 3339 date-time ("2026-12-01T10:00:00+01:00" gives
// "2026-12-01"), in the offset it states; none when the text is not one.
std::optional<std::string> release_date(std::string_view rfc3339);

}  // namespace brelvano::app::updater
