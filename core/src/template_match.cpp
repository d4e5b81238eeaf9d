/*
 * Pairs the sources of a saved combo with the windows that are open now, and words the messages
 * about apps that were not found. match_template_sources first lists, for each source, the windows
 * of the same app in order of preference. It then runs three stages from strict to loose: equal
 * title, title pattern, any window of the app. A window taken in one stage is gone for the later
 * ones, so the order of the stages decides the result. Sources left over are reported as
 * unmatched.
 */
#include "brelvano/core/template_match.hpp"

#include <algorithm>
#include <numeric>

#include "brelvano/core/text.hpp"

namespace brelvano::core {
namespace {

// Full Unicode lower-casing (root locale: "İ" becomes "i̇", a final sigma
// becomes "ς"), as Unicode scalars, of at most the capped length.
std::u32string lower_scalars(std::string_view text) {
  // The text is repaired and capped first, so the later steps work on valid UTF-8 of bounded
  // length.
  return decode_utf8(to_lower_full(make_valid_utf8(text, kMaxMatchTextScalars)));
}

bool scalar_matches(char32_t pattern, char32_t title) {
  return pattern == U'?' || pattern == title;
}

// The single-star scan. Derived patterns have one leading "*" only: they are
// matched as a suffix test, which gives the same answer in linear time.
bool wildcard_match(std::u32string_view pattern, std::u32string_view title) {
  const std::size_t stars =
      static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), U'*'));
  // front() is reached only when there is one star, so the pattern is not empty there.
  if (stars == 0 || (stars == 1 && pattern.front() == U'*')) {
    const std::u32string_view fixed = stars == 0 ? pattern : pattern.substr(1);
    // Without a star the lengths must be equal; with one the title may be longer. For "* - editor"
    // the last 9 scalars of "notes - editor" are compared. This test also keeps the subtraction
    // below from wrapping.
    if (stars == 0 ? title.size() != fixed.size() : title.size() < fixed.size()) {
      return false;
    }
    const std::u32string_view tail = title.substr(title.size() - fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) {
      if (!scalar_matches(fixed[i], tail[i])) {
        return false;
      }
    }
    return true;
  }

  // On a mismatch the scan returns to just after the last star and lets that star take one more
  // scalar. For "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b",
  // then the star takes the first "b" and the rest fits. Earlier stars need no retry.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::u32string_view::npos;  // position of the last "*" seen
  std::size_t absorbed = 0;                      // title position that "*" has reached
  while (t < title.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      absorbed = t;
    } else if (p < pattern.size() && scalar_matches(pattern[p], title[t])) {
      ++p;
      ++t;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      t = ++absorbed;
    } else {
      return false;
    }
  }
  // Stars left at the end match nothing at all, so they do not prevent a match.
  while (p < pattern.size() && pattern[p] == U'*') {
    ++p;
  }
  return p == pattern.size();
}

// A program path as compared: backslashes as "/", fully lower-cased.
std::u32string normalized_path(std::string_view path) {
  std::u32string out = lower_scalars(path);
  std::replace(out.begin(), out.end(), U'\\', U'/');
  return out;
}

// A path that ends in a slash gives an empty part, which app_identity_matches must reject.
std::u32string_view last_part(std::u32string_view path) {
  const std::size_t cut = path.rfind(U'/');
  return cut == std::u32string_view::npos ? path : path.substr(cut + 1);
}

std::string join_names(std::span<const AppIdentity> apps, bool skip_empty) {
  std::string out;
  // A flag is needed because `out` is still empty after a first app with an empty name.
  bool first = true;
  for (const AppIdentity& app : apps) {
    if (skip_empty && app.appName.empty()) {
      continue;
    }
    if (!first) {
      out += ", ";
    }
    out += app.appName;
    first = false;
  }
  return out;
}

}  // namespace

CandidateWindow make_candidate_window(std::uint64_t id, std::string_view appName,
                                      std::string_view title, std::optional<std::string_view> appId,
                                      std::uint32_t zOrder, bool isMinimized) {
  CandidateWindow window;
  window.appName = make_valid_utf8(appName);
  window.title = make_valid_utf8(title);
  if (appId) {
    window.appId = make_valid_utf8(*appId);
  }
  window.id = id;
  window.zOrder = zOrder;
  window.isMinimized = isMinimized;
  return window;
}

// When the window has an id and the saved app has one too, that comparison is final and the names
// are not consulted. The bundle id goes before the path. Names decide only when one side has no
// identifier.
bool app_identity_matches(const AppIdentity& app, std::optional<std::string_view> windowAppId,
                          std::string_view windowAppName) {
  if (windowAppId) {
    if (app.bundleId) {
      return ascii_iequals(*app.bundleId, *windowAppId);
    }
    if (app.exePath) {
      // Case-folded in both separator styles, so a path saved on one system
      // still finds the same program by its file name.
      const std::u32string source = normalized_path(*app.exePath);
      const std::u32string window = normalized_path(*windowAppId);
      if (source == window) {
        return true;
      }
      const std::u32string_view source_last = last_part(source);
      // The file name alone is enough: "C:\Tools\App.exe" matches "D:/New/app.exe". Without the
      // empty check, two different paths ending in a slash would match.
      return !source_last.empty() && source_last == last_part(window);
    }
  }
  // Two empty names do not count as the same app.
  return !app.appName.empty() && ascii_iequals(app.appName, windowAppName);
}

bool title_matches_pattern(std::string_view pattern, std::string_view title) {
  return wildcard_match(lower_scalars(pattern), lower_scalars(title));
}

TemplateMatch match_template_sources(std::span<const TemplateSource> sources,
                                     std::span<const CandidateWindow> windows) {
  std::vector<std::size_t> order(windows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indexes, not windows: those not minimized come first, then lower zOrder. The sort is
  // stable, so ties keep the order of the input.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const CandidateWindow& wa = windows[a];
    const CandidateWindow& wb = windows[b];
    if (wa.isMinimized != wb.isMinimized) {
      return !wa.isMinimized;
    }
    return wa.zOrder < wb.zOrder;
  });

  std::vector<std::vector<std::size_t>> candidates(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (std::size_t w : order) {
      const CandidateWindow& window = windows[w];
      const std::optional<std::string_view> appId =
          window.appId ? std::optional<std::string_view>(*window.appId) : std::nullopt;
      if (app_identity_matches(sources[s].app, appId, window.appName)) {
        candidates[s].push_back(w);
      }
    }
  }

  // Lower-cased once per call, and only for windows that some pattern is
  // tried against.
  std::vector<std::optional<std::u32string>> lowered_titles(windows.size());
  const auto lowered_title = [&](std::size_t w) -> const std::u32string& {
    if (!lowered_titles[w]) {
      lowered_titles[w] = lower_scalars(windows[w].title);
    }
    return *lowered_titles[w];
  };

  std::vector<std::optional<MatchedSource>> assigned(sources.size());
  std::vector<std::uint64_t> used;
  const auto is_used = [&](std::uint64_t id) {
    return std::find(used.begin(), used.end(), id) != used.end();
  };
  // Sources choose in their saved order, each taking its first free candidate that meets the test.
  // Use is tracked by window id, so no id is given to two sources.
  const auto run_stage = [&](MatchStage stage, auto&& meets) {
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (assigned[s]) {
        continue;
      }
      for (std::size_t w : candidates[s]) {
        if (!is_used(windows[w].id) && meets(s, w)) {
          assigned[s] = MatchedSource{s, windows[w].id, stage};
          used.push_back(windows[w].id);
          break;
        }
      }
    }
  };

  // Each stage covers all sources before the next begins. Otherwise an earlier source could take,
  // by a loose match, the window whose title is exactly that of a later source.
  run_stage(MatchStage::ExactTitle,
            [&](std::size_t s, std::size_t w) { return windows[w].title == sources[s].title; });

  // Prepared after the exact stage so that only sources still without a window cost a conversion.
  // An empty slot makes the test below fail before any title is lower-cased.
  std::vector<std::optional<std::u32string>> patterns(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (!assigned[s] && sources[s].titlePattern) {
      patterns[s] = lower_scalars(*sources[s].titlePattern);
    }
  }
  run_stage(MatchStage::TitlePattern, [&](std::size_t s, std::size_t w) {
    return patterns[s] && wildcard_match(*patterns[s], lowered_title(w));
  });

  run_stage(MatchStage::SameApp, [](std::size_t, std::size_t) { return true; });

  TemplateMatch result;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (assigned[s]) {
      result.matched.push_back(*assigned[s]);
    } else {
      // The last field is true when the app did have windows but other sources took them all, and
      // false when none was found.
      result.unmatched.push_back({sources[s].app, s, !candidates[s].empty()});
    }
  }
  return result;
}

// Keeps the first occurrence of each app, so the names appear in the order of the sources.
std::vector<AppIdentity> distinct_template_apps(std::span<const UnmatchedSource> unmatched) {
  std::vector<AppIdentity> apps;
  for (const UnmatchedSource& entry : unmatched) {
    if (std::find(apps.begin(), apps.end(), entry.app) == apps.end()) {
      apps.push_back(entry.app);
    }
  }
  return apps;
}

std::string combo_none_open_message(std::span<const AppIdentity> apps) {
  return "None of this combo's windows are open (" + join_names(apps, false) + ").";
}

// The text starts with a space so it can follow another sentence, and is empty when there is no
// name to show.
std::string combo_not_found_suffix(std::span<const AppIdentity> apps) {
  const std::string names = join_names(apps, true);
  return names.empty() ? std::string() : " Not found: " + names + ".";
}

}  // namespace brelvano::core
