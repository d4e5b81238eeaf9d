/*
 * Computes what the remote should show from a plain set of inputs, without locks, clocks or
 * platform calls. build_published_view picks the target source and fills the view, using
 * remote_source_labels for its name. It only marks a nudge candidate; NudgeTimer, fed with the
 * caller's time, decides when that has lasted long enough.
 */
#include "runtime/remote/remote_round.hpp"

#include <algorithm>
#include <cctype>

#include "brelvano/core/text.hpp"

namespace brelvano::app::remote {
namespace {

// Empty text counts as blank. The unsigned char parameter matters: isspace is undefined for
// negative values, which UTF-8 bytes can be in a plain char.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::vector<std::string> remote_source_labels(const std::vector<RoundSource>& sources) {
  std::vector<std::string> labels;
  labels.reserve(sources.size());
  for (const auto& source : sources) {
    const bool shared_name = std::count_if(sources.begin(), sources.end(), [&](const RoundSource& other) {
                               return other.app_name == source.app_name;
                             }) > 1;
    std::string_view label = source.app_name;
    // Two windows of "Editor" titled "notes" and "" are labelled "notes" and "Editor": a blank
    // title never replaces the name.
    if (shared_name || blank(source.app_name)) {
      if (!blank(source.title)) label = source.title;
    }
    labels.push_back(core::shorten_label(label));
  }
  return labels;
}

PublishedView build_published_view(const RoundInputs& in) {
  PublishedView out;
  out.show_setting = in.show_setting;
  out.view.accent = in.accent;
  out.view.draw_tools = in.draw_tools;
  out.view.layout = in.layout;
  out.active = in.status == core::SessionStatus::Live || in.status == core::SessionStatus::Paused;
  // An inactive session keeps the settings copied above but publishes no sources, target or focus.
  if (!out.active) return out;
  out.nudge_candidate = in.in_call && in.live_nudge && in.status == core::SessionStatus::Paused && !in.has_shared;

  std::optional<std::uint32_t> fallback = in.boost;
  if (!fallback) {
    if (in.layout == core::LayoutKind::FocusFilmstrip) {
      fallback = in.focus;
      if (!fallback && !in.sources.empty()) fallback = in.sources.front().id;
    } else if (in.layout == core::LayoutKind::FollowActive) {
      fallback = in.focus;
    }
  }
  out.fallback_source = fallback;
  // The front-most window wins over the fallback, in which a boost comes before the layout's own
  // choice.
  const auto chosen = in.front_source ? in.front_source : fallback;

  const auto labels = remote_source_labels(in.sources);
  for (std::size_t i = 0; i < in.sources.size(); ++i) {
    out.source_ids.push_back(in.sources[i].id);
    // A chosen id that is not among the sources matches nothing, so target_id stays empty and
    // there is nothing to blur.
    if (chosen && in.sources[i].id == *chosen) {
      out.target_id = chosen;
      out.view.target = labels[i];
      out.view.target_blurred = in.sources[i].blurred;
    }
  }
  out.view.source_count = in.sources.size();
  out.view.live = in.status == core::SessionStatus::Live;
  out.focused = in.main_source;
  return out;
}

// Candidacy first seen at 100.0 gives true from 120.0 on; a single false in between restarts the
// wait.
bool NudgeTimer::update(bool candidate, double now) {
  if (!candidate) {
    timing_ = false;
    return false;
  }
  if (!timing_) {
    timing_ = true;
    since_ = now;
  }
  return now - since_ >= 20.0;
}

}  // namespace brelvano::app::remote
