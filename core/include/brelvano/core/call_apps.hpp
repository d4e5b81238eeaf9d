#pragma once

// The call applications the call-detect thread knows: 24 rows of meeting and
// chat programs and, at the end, eight web browsers, plus the web meeting
// services recognised in a browser window's title. Everything here is pure and
// allocates nothing except `build_detected_app`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brelvano::core {

// How a window title is compared. The title is first trimmed of Unicode white
// space; comparisons are byte-wise and ignore case for ASCII letters only.
enum class TitlePatternKind : std::uint8_t {
  Equals,                  // the whole trimmed title equals `text`
  StartsWith,              // it begins with `text`
  Contains,                // it contains `text` (an empty text always matches)
  MeetingCode,             // "abc-defg-hij": groups of 3, 4 and 3 letters a-z, case kept
  StartsWithThenContains,  // it begins with `text`, and the rest contains `then`
};

struct TitlePattern {
  TitlePatternKind kind = TitlePatternKind::Contains;
  std::string_view text;
  std::string_view then;
};

// A strong hint alone marks a meeting window; a weak one only supports a call
// that other signs show.
struct TitleHint {
  TitlePattern pattern;
  bool strong = false;
};

enum class HintMatch : std::uint8_t { None, Weak, Strong };

// One row of the call-app table. `bundleIds`, `exeNames` and `packagePrefixes`
// are the row's macOS and Windows identifiers. On Linux a process is known by
// its Flatpak app id (or desktop-file id), compared as bundle ids are, or by
// its program path, whose file name is compared as exe names are: those are
// `linuxBundleIds` and `linuxExeNames`, tried after the row's own.
// `browserSuffixes` are what a browser appends to its windows' titles on X11.
// Rows live for the whole run; a row is identified by its address.
struct CallAppEntry {
  std::string_view name;
  std::span<const std::string_view> bundleIds;
  std::span<const std::string_view> exeNames;
  std::span<const std::string_view> packagePrefixes;
  std::span<const TitleHint> hints;
  bool browser = false;
  std::span<const std::string_view> linuxBundleIds;
  std::span<const std::string_view> linuxExeNames;
  std::span<const std::string_view> browserSuffixes;
};

// A web meeting service recognised in a browser window's title. Its name is
// also the name under which a browser meeting is shown in the call state.
struct BrowserService {
  std::string_view name;
  std::span<const TitleHint> hints;
};

struct BrowserServiceMatch {
  const BrowserService* service = nullptr;
  HintMatch strength = HintMatch::None;  // Weak or Strong
};

// The application that holds a call, as the call state shows it.
struct DetectedApp {
  std::string name;
  std::optional<std::string> bundleId;
  std::optional<std::string> exe;
  friend bool operator==(const DetectedApp&, const DetectedApp&) = default;
};

// The 24 rows in their fixed order.
[[nodiscard]] std::span<const CallAppEntry> call_app_table() noexcept;
// The 7 services in their fixed order.
[[nodiscard]] std::span<const BrowserService> browser_services() noexcept;
// Whether `name` is one of the seven service names (exactly).
[[nodiscard]] bool is_browser_service_name(std::string_view name) noexcept;

// True when the text contains '/' or '\', or is at least 5 bytes long and
// ends in ".exe" (any ASCII case).
[[nodiscard]] bool is_path_like(std::string_view identifier) noexcept;

// The row an identifier names, or null. A path-like identifier is known by its
// file name among the exe names only; any other by the package prefixes, then
// the bundle ids (equal, or the id followed by "." and more). `table` lets the
// loop's tests bring rows of their own.
[[nodiscard]] const CallAppEntry* find_call_app(std::span<const CallAppEntry> table,
                                                std::string_view identifier) noexcept;
[[nodiscard]] const CallAppEntry* find_call_app(std::string_view identifier) noexcept;

[[nodiscard]] bool match_title(const TitlePattern& pattern, std::string_view title) noexcept;
// The first strong hint that matches gives Strong; else any weak one, Weak.
[[nodiscard]] HintMatch match_hints(std::span<const TitleHint> hints,
                                    std::string_view title) noexcept;
// Services in order, each one's hints in order: the first strong match wins at
// once; else the first weak match; else none.
[[nodiscard]] std::optional<BrowserServiceMatch> match_browser_service(
    std::string_view title) noexcept;

// The title without one of the row's browser suffixes (white space at its end
// ignored), or the title as given when it carries none. A view into `title`.
[[nodiscard]] std::string_view strip_browser_suffix(const CallAppEntry& row,
                                                    std::string_view title) noexcept;

// The app of a call: `name` as given; a path-like identifier gives `exe` its
// file name in ASCII lower case; one that begins with a package prefix of the
// row is kept whole as `exe`; any other (or none) gives the row's first bundle
// id, so that every identifier of a row makes one app.
[[nodiscard]] DetectedApp build_detected_app(std::string_view name, const CallAppEntry& row,
                                             std::optional<std::string_view> identifier);

}  // namespace brelvano::core
