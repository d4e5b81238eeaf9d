#pragma once

// Finding, for each source of a combo, a window that is open now. Combos
// remember windows by application and title, since window ids change whenever
// a window opens again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/template.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::core {

// One open window as the matcher sees it. Callers build one from every window
// of the capture backend's list (leaving out windows that have an owner).
// The core does not know the capture module's window record; this is all the
// matching needs of it.
struct CandidateWindow {
  std::string appName;
  std::string title;
  std::optional<std::string> appId;  // a bundle id or a program path
  std::uint64_t id = 0;
  std::uint32_t zOrder = 0;  // 0 is the front-most window
  bool isMinimized = false;
};

// A CandidateWindow from a listed window's members, its texts made valid UTF-8
// and capped as all text from other programs is.
CandidateWindow make_candidate_window(std::uint64_t id, std::string_view appName,
                                      std::string_view title, std::optional<std::string_view> appId,
                                      std::uint32_t zOrder, bool isMinimized);

// Titles and patterns longer than this many Unicode scalars are cut before the
// case-insensitive comparison: they come from other programs, and a
// megabyte-long title must not stall the matching.
inline constexpr std::size_t kMaxMatchTextScalars = kOutsideTextMaxScalars;

// The stage in which a source found its window.
enum class MatchStage : std::uint8_t {
  ExactTitle = 0,
  TitlePattern = 1,
  SameApp = 2,
};

struct MatchedSource {
  std::size_t sourceIndex = 0;
  std::uint64_t window = 0;
  MatchStage stage = MatchStage::ExactTitle;
  friend bool operator==(const MatchedSource&, const MatchedSource&) = default;
};

struct UnmatchedSource {
  AppIdentity app;
  std::size_t sourceIndex = 0;
  // At least one window of the source's application was listed; all of them
  // went to other sources.
  bool running = false;
  friend bool operator==(const UnmatchedSource&, const UnmatchedSource&) = default;
};

// Every source is in exactly one list; both lists are in source order.
struct TemplateMatch {
  std::vector<MatchedSource> matched;
  std::vector<UnmatchedSource> unmatched;
};

// Windows are tried not minimised first, then front to back (stable). Three
// stages, each over all sources before the next: the exact title, the title
// pattern, then any window of the same application. A window goes to one
// source at most.
TemplateMatch match_template_sources(std::span<const TemplateSource> sources,
                                     std::span<const CandidateWindow> windows);

// Whether a window belongs to the source's application. A bundle id decides
// alone when the window has an app id; a program path compares as a whole or
// by its file name, case-folded, in either separator style; otherwise, and
// for windows without an app id, the application names compare.
bool app_identity_matches(const AppIdentity& app, std::optional<std::string_view> windowAppId,
                          std::string_view windowAppName);

// "*" any run of characters, "?" exactly one; both texts fully lower-cased
// and compared as Unicode scalars. No escapes.
bool title_matches_pattern(std::string_view pattern, std::string_view title);

// The applications of the unmatched sources, each once, in order of first
// appearance.
std::vector<AppIdentity> distinct_template_apps(std::span<const UnmatchedSource> unmatched);

// "None of this combo's windows are open ({})." with every application name
// joined by ", ".
std::string combo_none_open_message(std::span<const AppIdentity> apps);

// " Not found: {}." with the non-empty application names joined by ", ";
// empty when no application has a name.
std::string combo_not_found_suffix(std::span<const AppIdentity> apps);

}  // namespace brelvano::core
