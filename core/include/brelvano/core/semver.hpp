#pragma once

// Semantic Versioning 2.0.0: the strict text form, its canonical writing and the order
// releases are compared in. Precedence is the standard's; where it says two versions are
// equal, build metadata decides too, so versions that differ only there are never equal.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// The whole text must be a version: no blanks, no "v", no leading zeros in numbers,
// non-empty identifiers of [0-9A-Za-z-]. None otherwise.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// "1.0.6-beta.1+build.5".
[[nodiscard]] std::string semver_text(const SemVer& version);

// Precedence (major, minor, patch, then the pre-release: a release orders above its
// pre-releases; numeric identifiers numerically and below alphanumeric ones, which order
// bytewise; fewer identifiers first), then build metadata identifier by identifier
// (numeric ones numerically, else bytewise; fewer identifiers first).
[[nodiscard]] std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace brelvano::core
