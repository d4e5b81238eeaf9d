/*
 * Turns a saved combo into a running session. The saved sources are matched against a fresh window
 * listing, and the matches, kept in saved order, supply both the windows and their blur for the
 * session start. The order matters: every refusal that can be known early comes before the draft
 * is stopped, and the saved layout and focus are applied only once the session exists and its
 * source ids are known. The session lock is taken for short stretches only, so the status is read
 * again after the listing.
 */
#include "runtime/combos/combo_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "brelvano/app/combos_store.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/placements.hpp"
#include "runtime/analytics/usage_event.hpp"
#include "runtime/session/session_guards.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/window_library.hpp"

namespace brelvano::app {
namespace {

inline constexpr LogTarget kCombosLog{"brelvano_app_lib::runtime::combos"};

// The backend bounds its own waits; this only keeps a start from waiting forever on a
// listing job that never ends.
constexpr auto kListingDeadline = std::chrono::seconds(30);

CommandError listing_job_error(BlockingError error) {
  switch (error) {
    case BlockingError::timed_out: return CommandError::internal("the window listing did not finish in time");
    case BlockingError::not_started: return CommandError::internal("could not start the window listing");
    case BlockingError::failed: break;
  }
  return CommandError::internal("the window listing failed");
}

CommandError presenter_already_open() { return {ErrorCode::SessionActive, "Brelvano Presenter is already open"}; }

core::SessionStatus session_status(AppState& state) {
  std::lock_guard lock(state.session->lock);
  return state.session->value.status;
}

// The saved layout details on the session the start made: the k-th session source is the
// k-th started combo source. `begun` are the session's source ids as the start left them: a
// source may be gone since (its window closed), and then the focus is left as it is.
void apply_saved_arrangement(AppState& state, const core::SessionTemplate& combo, std::span<const std::size_t> started,
                             std::span<const std::uint32_t> begun, const core::Settings& settings) {
  // Held for the whole arrangement, so nobody who takes this lock sees the new layout with the old
  // focus or only some of the cells.
  std::lock_guard lock(state.session->lock);
  auto& session = state.session->value;
  std::vector<std::uint32_t> ids;
  ids.reserve(session.sources.size());
  for (const auto& source : session.sources) ids.push_back(source.id);
  core::leave_boost(session);
  session.layout = combo.layout;
  // The session may hold fewer sources than were started if one has closed since, so the pairing
  // stops at the shorter list.
  const std::size_t paired = std::min(ids.size(), started.size());
  for (std::size_t k = 0; k < paired; ++k) {
    if (const auto& rect = combo.sources[started[k]].freeformRect) {
      (void)core::set_session_freeform_rect(session, ids[k], *rect);
    }
  }
  std::optional<std::size_t> focus_position;
  // Translates the saved index into a place among the started sources. With focusIndex 3 and
  // started {0, 3, 5} the position is 1, so the focus goes to begun[1]. If source 3 had not been
  // matched, there would be no position.
  if (combo.focusIndex) {
    const auto at = std::find(started.begin(), started.end(), *combo.focusIndex);
    if (at != started.end()) focus_position = static_cast<std::size_t>(at - started.begin());
  }
  if (focus_position && *focus_position < begun.size()) {
    const std::uint32_t id = begun[*focus_position];
    // The id comes from the list taken at the start, so it is looked up in the current sources
    // before it becomes the focus.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      core::leave_boost(session);
      session.focus = id;
    }
  } else {
    // Reached when the combo saved no focus or its focused source did not start: any focus the
    // session start set is removed.
    core::leave_boost(session);
    session.focus.reset();
  }
  // Comes after the saved rectangles have been set, and only for the freeform layout.
  if (session.layout == core::LayoutKind::Freeform) core::seed_freeform_rects(session, settings);
}

}  // namespace

std::expected<std::vector<capture::WindowInfo>, CommandError> list_windows_for_matching(
    const std::shared_ptr<AppState>& state) {
  // The job owns a share of the state, because after a timeout it may still be running when this
  // caller has returned.
  auto listed = task_runtime().run_blocking([state] { return refresh_window_list(*state); }, kListingDeadline);
  if (!listed) return std::unexpected(listing_job_error(listed.error()));
  return std::move(*listed);
}

std::vector<core::CandidateWindow> to_match_candidates(std::span<const capture::WindowInfo> windows) {
  std::vector<core::CandidateWindow> out;
  out.reserve(windows.size());
  for (const auto& w : windows) {
    // A listing numbers its windows from 0 at the front; nothing below that exists.
    const auto z = static_cast<std::uint32_t>(std::max<std::int32_t>(w.z_order, 0));
    std::optional<std::string_view> app_id;
    // A view into the listing's own string; start_combo_core keeps the listing until the matching
    // is done.
    if (w.app_id) app_id = *w.app_id;
    out.push_back(core::make_candidate_window(w.id, w.app_name, w.title, app_id, z, w.is_minimized));
  }
  return out;
}

std::string combo_partial_start_message(const std::string& name, const ComboStartCounts& counts,
                                        std::span<const core::AppIdentity> missing_apps) {
  // With 3 of 5 started the text begins: Started "Demo" with 3 of 5 windows. With 5 of 5 it is
  // empty, which the caller takes as no toast.
  if (counts.started >= counts.sources) return {};
  std::string message = fmt::format("Started \"{}\" with {} of {} windows.", name, counts.started, counts.sources);
  message += core::combo_not_found_suffix(missing_apps);
  if (counts.left_out) message += " Some windows were left out by your source limit.";
  return message;
}

std::expected<SessionState, CommandError> start_combo_core(const SessionEnv& env, const std::string& id) {
  AppState& state = *env.state;
  // 1.
  const auto combos = list_saved_combos(state.storage);
  const auto found = std::find_if(combos.begin(), combos.end(), [&](const auto& c) { return c.id == id; });
  if (found == combos.end()) return std::unexpected(CommandError{ErrorCode::NotFound, fmt::format("combo {} not found", id)});
  // Refers into the local list, which therefore has to live until the function returns.
  const core::SessionTemplate& combo = *found;
  // 2. A shared session is never replaced. A draft is ended only once the combo is known to
  // start (below), so a combo whose windows are all closed leaves the draft as it was.
  if (const auto status = session_status(state);
      status == core::SessionStatus::Live || status == core::SessionStatus::Paused) {
    return std::unexpected(presenter_already_open());
  }
  // 3-4.
  auto windows = list_windows_for_matching(env.state);
  if (!windows) return std::unexpected(std::move(windows.error()));
  const auto candidates = to_match_candidates(*windows);
  const auto match = core::match_template_sources(combo.sources, candidates);
  // 5. Matched sources in saved order; the list holds them in source order already.
  std::vector<std::size_t> started;
  std::vector<capture::WindowId> started_windows;
  bool left_out = false;
  for (const auto& matched : match.matched) {
    // The limit cuts in saved order, so the last matches are the ones dropped. They are not
    // counted as missing apps; the flag only adds a sentence to the toast.
    if (started.size() < core::kMaxSources) {
      started.push_back(matched.sourceIndex);
      started_windows.push_back(matched.window);
    } else {
      left_out = true;
    }
  }
  // 6.
  const auto missing = core::distinct_template_apps(match.unmatched);
  // Tested before the check for no started windows, since an empty combo would also fail that one
  // and be told that its apps are not open.
  if (combo.sources.empty()) {
    return std::unexpected(CommandError{ErrorCode::NotFound, "This combo has no windows to share."});
  }
  if (started.empty()) return std::unexpected(CommandError{ErrorCode::NotFound, core::combo_none_open_message(missing)});
  // 7.
  std::vector<SourceSetup> setups;
  setups.reserve(started.size());
  // Built in the order of started_windows, so entry i of both lists describes the same saved
  // source.
  for (const auto position : started) {
    const auto& source = combo.sources[position];
    SourceSetup setup;
    for (const auto& region : source.blurRegions) setup.regions.push_back({region.rectNormalized, region.style});
    setup.whole_blur = source.wholeWindowBlur;
    setups.push_back(std::move(setup));
  }
  // The draft goes now that the combo will start.
  if (session_status(state) == core::SessionStatus::Draft) {
    kCombosLog.info("combo {} replaces the draft", id);
    // If the draft cannot be stopped, the combo is not started and the error goes back to the
    // caller.
    if (auto stopped = stop_session_core(env, /*may_keep_presenter=*/true); !stopped) {
      return std::unexpected(std::move(stopped.error()));
    }
  }
  // 8.
  auto begun = start_session_core(env, started_windows, {}, /*present=*/true, combo.layout, std::move(setups));
  if (!begun) return std::unexpected(std::move(begun.error()));
  // 9.
  if (env.track_usage_event) {
    env.track_usage_event(analytics::feature_used(analytics::FeatureName::ComboStarted));
    for (std::size_t i = 0; i < started.size(); ++i) env.track_usage_event(analytics::WindowAdded{analytics::AddedVia::Combo});
  }
  // 10.
  std::vector<std::uint32_t> begun_ids;
  begun_ids.reserve(begun->sources.size());
  for (const auto& source : begun->sources) begun_ids.push_back(source.id);
  // Copied before the session lock is taken, so the settings need not be read while it is held.
  const core::Settings settings = clone_settings(state);
  apply_saved_arrangement(state, combo, started, begun_ids, settings);
  // Sent after the arrangement, so this event already carries the saved layout and focus.
  emit_session_state(env);
  // 11.
  const auto message =
      combo_partial_start_message(combo.name, {started.size(), combo.sources.size(), left_out}, missing);
  if (!message.empty() && env.events != nullptr) {
    // The session is already running, so a toast that cannot be sent is logged and does not fail
    // the start.
    if (auto sent = emit_toast(*env.events, Toast{ToastLevel::Warn, message}); !sent) {
      kCombosLog.debug("combo start toast: not sent");
    }
  }
  // 12.
  return refresh_session_placements(env);
}

}  // namespace brelvano::app
