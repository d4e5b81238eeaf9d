#include "brelvano/core/template_match.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <numeric>

#include "brelvano/core/work_apps.hpp"

namespace brelvano::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into UTF-16 for ICU, an invalid sequence becoming U+FFFD, and
// stops after `cap` scalars.
std::u16string to_utf16_capped(std::string_view text, std::size_t cap) {
  std::u16string out;
  out.reserve(std::min(text.size(), cap * 2));
  std::size_t i = 0;
  std::size_t scalars = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size() && scalars < cap) {
    const unsigned char b0 = byte(i);
    char32_t cp = kReplacement;
    std::size_t len = 1;
    auto continuation = [&](std::size_t at) {
      return at < text.size() && (byte(at) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && continuation(i + 1)) {
      cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      const char32_t v = (static_cast<char32_t>(b0 & 0x0F) << 12) |
                         (static_cast<char32_t>(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      const char32_t v = (static_cast<char32_t>(b0 & 0x07) << 18) |
                         (static_cast<char32_t>(byte(i + 1) & 0x3F) << 12) |
                         (static_cast<char32_t>(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    i += len;
    ++scalars;
  }
  return out;
}

// Full Unicode lower-casing (root locale: İ becomes i + U+0307, a final sigma
// becomes ς), as Unicode scalars.
std::u32string lower_scalars(std::string_view text) {
  const std::u16string source = to_utf16_capped(text, kMaxMatchTextScalars);
  std::u16string lowered(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                     reinterpret_cast<const UChar*>(source.data()),
                     static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      lowered = source;  // cannot happen on valid UTF-16; compare as given
    } else {
      lowered.resize(static_cast<std::size_t>(length));
    }
    break;
  }
  std::u32string out;
  out.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    char32_t c = lowered[i++];
    if (U16_IS_LEAD(c) && i < lowered.size() && U16_IS_TRAIL(lowered[i])) {
      c = U16_GET_SUPPLEMENTARY(c, lowered[i]);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

bool scalar_matches(char32_t pattern, char32_t title) { return pattern == U'?' || pattern == title; }

// The single-star scan. Derived patterns have one leading "*" only: they are
// matched as a suffix test, which gives the same answer in linear time.
bool wildcard_match(std::u32string_view pattern, std::u32string_view title) {
  const std::size_t stars = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), U'*'));
  if (stars == 0 || (stars == 1 && pattern.front() == U'*')) {
    const std::u32string_view fixed = stars == 0 ? pattern : pattern.substr(1);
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

std::u32string_view last_part(std::u32string_view path) {
  const std::size_t cut = path.rfind(U'/');
  return cut == std::u32string_view::npos ? path : path.substr(cut + 1);
}

std::string join_names(std::span<const AppIdentity> apps, bool skip_empty) {
  std::string out;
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

bool app_identity_matches(const AppIdentity& app, std::optional<std::string_view> windowAppId,
                          std::string_view windowAppName) {
  if (windowAppId) {
    if (app.bundleId) {
      return ascii_case_equal(*app.bundleId, *windowAppId);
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
      return !source_last.empty() && source_last == last_part(window);
    }
  }
  return !app.appName.empty() && ascii_case_equal(app.appName, windowAppName);
}

bool title_matches_pattern(std::string_view pattern, std::string_view title) {
  return wildcard_match(lower_scalars(pattern), lower_scalars(title));
}

TemplateMatch match_template_sources(std::span<const TemplateSource> sources,
                                     std::span<const CandidateWindow> windows) {
  std::vector<std::size_t> order(windows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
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

  run_stage(MatchStage::ExactTitle,
            [&](std::size_t s, std::size_t w) { return windows[w].title == sources[s].title; });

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
      result.unmatched.push_back({sources[s].app, s, !candidates[s].empty()});
    }
  }
  return result;
}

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

std::string combo_not_found_suffix(std::span<const AppIdentity> apps) {
  const std::string names = join_names(apps, true);
  return names.empty() ? std::string() : " Not found: " + names + ".";
}

}  // namespace brelvano::core
