/*
 * Runs one pass over the session, from the desktop's window list to session changes and their
 * publication. The sources are copied under the session lock and later steps work on that copy, so
 * a command may have changed the session by the time a step writes back. Closed sources leave both
 * the session and the copy before tracking, which then ends their related streams; its results
 * feed the hit list and the session's table. The session lock is held for short stretches and
 * released before each hook. `PollState` carries what has to be compared from one tick to the
 * next.
 */
#include "runtime/poll/poll_tick.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "brelvano/base/log.hpp"
#include "runtime/canvas/pointer.hpp"
#include "runtime/capture.hpp"
#include "runtime/highlight/window_snapshot.hpp"
#include "runtime/poll/active_source.hpp"
#include "runtime/poll/related.hpp"

namespace brelvano::app {
namespace {

std::shared_ptr<spdlog::logger> session_log() {
  return base::log_target("brelvano_app_lib::commands::session");
}
std::shared_ptr<spdlog::logger> poll_log() { return base::log_target("brelvano_app_lib::runtime::poll"); }

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

OutputSize output_of(const core::Settings& settings) {
  const auto [w, h] = canvas_size_for_resolution(static_cast<std::uint32_t>(settings.outputResolution));
  return {w, h, settings.frameRate};
}

}  // namespace

// Each closed source leaves with its saved window frame, its fit memory and its
// capture; a draft left empty ends.
void remove_closed_sources(PollState& poll, std::span<const SourceCopy> sources) {
  AppState& state = *poll.state;
  for (const auto& s : sources) {
    if (s.status.kind != core::SourceStatusKind::Closed) continue;
    std::optional<core::SessionSource> removed;
    std::string error;
    {
      // Taken anew for each source, so that the capture stop and the hooks below run with the
      // session unlocked.
      std::lock_guard lock(state.session->lock);
      auto result = core::remove_session_source(state.session->value, s.id);
      if (result) {
        removed = std::move(*result);
      } else {
        error = result.error().message();
      }
    }
    if (!removed) {
      session_log()->debug("remove closed source {}: {}", s.id, error);
      continue;
    }
    session_log()->info("source {} ({}) closed; removed", s.id, removed->appName);
    // The window is gone, so its frame is forgotten, not restored.
    {
      std::lock_guard lock(state.window_size.saved_frames.lock);
      auto& frames = state.window_size.saved_frames.value;
      std::erase_if(frames, [&](const SavedFrame& f) { return f.source == s.id; });
    }
    {
      std::lock_guard lock(state.window_size.auto_fit.lock);
      state.window_size.auto_fit.value.windows.erase(s.id);
    }
    stop_source_capture(state, s.id);
    // Published before the draft check, so the removal goes out on its own even when the draft
    // then ends.
    call(poll.hooks.publish_session);
    call(poll.hooks.end_empty_draft);
  }
}

namespace {

// Step 6: one notice each time a source enters "permissionDenied".
void update_permission_notices(PollState& poll, std::span<const SourceCopy> sources) {
  for (const auto& s : sources) {
    if (s.status.kind == core::SourceStatusKind::PermissionDenied) {
      // `insert` reports true only for an id that was not in the set, which limits the notice to
      // the change. A source denied from tick 5 to tick 20 gives one notice, at tick 5; tick 21
      // erases its id, and a later denial gives a new notice.
      if (poll.denied_sources.insert(s.id).second) call(poll.hooks.permission_denied);
    } else {
      poll.denied_sources.erase(s.id);
    }
  }
  // The loop above sees only sources that still exist, so ids of removed ones are dropped here;
  // otherwise the set would keep them for the rest of the session.
  std::erase_if(poll.denied_sources, [&](std::uint32_t id) {
    return std::none_of(sources.begin(), sources.end(), [&](const SourceCopy& s) { return s.id == id; });
  });
}

// Step 10: a changed output resolution or frame rate reaches the running
// session: its canvas size, the Presenter window, and every source's stream.
void apply_output_change(PollState& poll) {
  AppState& state = *poll.state;
  const OutputSize wanted = output_from_settings(state);
  if (wanted == poll.output) return;
  // Stored before the settings are read again below. If they change between the two reads, the
  // newer values are applied now, and the next tick finds them different from the stored ones and
  // applies them once more, so no change is lost.
  poll.output = wanted;
  const OutputSize now = output_from_settings(state);
  // Collected under the lock and used after it, since stopping and starting captures must not hold
  // up the session. Sources without a window have no stream to restart.
  std::vector<std::pair<std::uint32_t, capture::WindowId>> restart;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    session.canvasWidth = now.width;
    session.canvasHeight = now.height;
    for (const auto& s : session.sources) {
      if (s.window) restart.emplace_back(s.id, *s.window);
    }
  }
  // The resize may wait on the main thread, so it comes after the session lock is released. A
  // failure is only logged: the canvas size is already stored and the streams below still restart
  // at the new output.
  if (poll.hooks.presenter_exists && poll.hooks.presenter_exists() && poll.hooks.resize_presenter) {
    if (auto resized = poll.hooks.resize_presenter(now.width, now.height); !resized) {
      session_log()->warn("resize canvas window: {}", resized.error());
    }
  }
  // The old capture stops before the new one starts, because a running stream keeps the settings
  // it was started with.
  for (const auto& [source, window] : restart) {
    stop_source_capture(state, source);
    if (poll.hooks.capture_events) {
      (void)start_source_capture(poll.state, poll.hooks.capture_events, source, window);
    }
  }
  session_log()->info("output changed live: {}x{} @ {} fps", now.width, now.height, now.frame_rate);
  call(poll.hooks.publish_session);
}

}  // namespace

OutputSize output_from_settings(const AppState& state) {
  std::shared_lock lock(state.settings->lock);
  return output_of(state.settings->value);
}

PollState make_poll_state(std::shared_ptr<AppState> state, PollHooks hooks) {
  PollState poll;
  // Has to come before `state` is moved from on the next line. Storing the current output also
  // keeps the first tick from treating it as a change and restarting every capture.
  poll.output = output_from_settings(*state);
  poll.state = std::move(state);
  poll.hooks = std::move(hooks);
  poll.own_pid = static_cast<std::uint32_t>(::getpid());
  return poll;
}

void poll_tick(PollState& poll) {
  AppState& state = *poll.state;
  // Numbered from 1, so that a log tells how many ticks a change took.
  poll_log()->trace("poll tick {}", poll.ticks + 1);

  // 2. The on-screen list, shared with the highlight follower.
  auto onscreen = std::make_shared<const capture::OnscreenList>(state.window_server->list_onscreen_windows());
  // Published ahead of the idle check below, so the highlight follower gets a fresh list on idle
  // ticks too.
  publish_window_snapshot(onscreen);
  call(poll.hooks.wake_highlight);

  // 3. The frontmost window.
  const Frontmost frontmost = find_frontmost(state.window_server->frontmost_pid(), *onscreen);

  // 4. The sources as they are now.
  std::vector<SourceCopy> sources;
  core::SessionStatus status = core::SessionStatus::Idle;
  {
    std::lock_guard lock(state.session->lock);
    const auto& session = state.session->value;
    status = session.status;
    sources.reserve(session.sources.size());
    for (const auto& s : session.sources) sources.push_back({s.window, s.status, s.id});
  }
  // An idle session ends the tick here: no tracking, no hit list and no output change. A changed
  // output is not lost, since `poll.output` keeps the old value until a later tick compares it.
  if (status == core::SessionStatus::Idle) return;

  // 5-6.
  remove_closed_sources(poll, sources);
  // `remove_closed_sources` changes the session but not this copy. Left in, a closed source would
  // still be tracked and put into the hit list for this tick.
  std::erase_if(sources, [](const SourceCopy& s) { return s.status.kind == core::SourceStatusKind::Closed; });
  update_permission_notices(poll, sources);

  // 7. Related windows.
  const auto results = track_related_windows(poll, sources, *onscreen);

  // 8. The pointer-hit list.
  publish_pointer_hit_list(std::make_shared<const std::vector<PointerHitWindow>>(
      build_pointer_hit_list(sources, poll.related_entries, results, *onscreen, poll.own_pid)));

  // 9. The related-windows table and the active source, under one lock.
  bool publish = false;
  std::optional<std::uint32_t> became_active;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // Written first, because the active-source search below reads this table and would otherwise
    // match the frontmost window against the previous tick's related windows.
    write_related_windows(session, results);
    const auto before = session.activeSource;
    publish = update_active_source(session, frontmost, poll.own_pid);
    // Compared separately because `publish` is true only in the follow-active layout, while the
    // log line should cover a change in any layout.
    if (session.activeSource != before) became_active = session.activeSource;
  }
  if (became_active) poll_log()->debug("active source {} (window {})", *became_active, frontmost.window.value_or(0));
  if (publish) call(poll.hooks.publish_session);

  // 10.
  apply_output_change(poll);

  // 11. Once a second, with the canvas size the session runs at.
  if (poll.ticks % 10 == 9 && poll.hooks.post_sharing_check) {
    // Read again here, as the output change above may just have replaced the size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    {
      std::lock_guard lock(state.session->lock);
      width = state.session->value.canvasWidth;
      height = state.session->value.canvasHeight;
    }
    poll.hooks.post_sharing_check(width, height);
  }
}

void finish_poll(PollState& poll) {
  // Start threads may still be running. They share the stream map, find it emptied and drop the
  // stream they started.
  for (auto& [source, entry] : poll.related_entries) end_related_entry(entry, *poll.state, source);
  poll.related_entries.clear();
  publish_pointer_hit_list(nullptr);
}

}  // namespace brelvano::app
