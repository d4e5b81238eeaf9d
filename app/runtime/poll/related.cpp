/*
 * Keeps a live stream for each window that belongs to a source, such as a dialog beside its main
 * window. Every tick finds the related windows, then compares them with the stream records:
 * vanished ones stop and new ones start on short-lived threads, so a slow start does not delay the
 * tick. A record is entered before its thread runs and carries a generation number, by which the
 * thread later tells whether its stream is still wanted. Frames go into slots shared through the
 * app state. Handles and slots are moved out under a lock and released after it, and a
 * process-wide count lets quit wait for starts in flight.
 */
#include "runtime/poll/related.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "brelvano/base/log.hpp"
#include "brelvano/base/threads.hpp"
#include "runtime/capture.hpp"

namespace brelvano::app {
namespace {

constexpr const char* kRelatedLogTarget = "brelvano_app_lib::runtime::poll";

std::shared_ptr<spdlog::logger> related_logger() { return base::log_target(kRelatedLogTarget); }

// Related starts in flight, process-wide: quit waits briefly for them.
struct RelatedStarts {
  std::mutex mutex;
  std::condition_variable idle;
  int in_flight = 0;
  // Once set it stays set, and `begin_related_start` refuses every later start.
  bool closed = false;
};

RelatedStarts& related_starts() {
  static auto* starts = new RelatedStarts;  // outlives every start thread
  return *starts;
}

// Each true result must be paired with one `end_related_start`, or the wait in
// `close_related_starts` runs to its full time-out.
bool begin_related_start() {
  auto& s = related_starts();
  std::lock_guard lock(s.mutex);
  if (s.closed) return false;
  ++s.in_flight;
  return true;
}

void end_related_start() {
  auto& s = related_starts();
  {
    std::lock_guard lock(s.mutex);
    --s.in_flight;
  }
  // Notified after the lock is released, so the woken thread can take the mutex at once.
  s.idle.notify_all();
}

bool is_test_window(const AppState& state, capture::WindowId window) {
  if (!state.test_windows) return false;
  return std::any_of(state.test_windows->begin(), state.test_windows->end(),
                     [&](const capture::WindowInfo& w) { return w.id == window; });
}

core::Rect related_rect_of(const capture::WindowFrame& f) { return {f.x, f.y, f.w, f.h}; }

std::optional<std::size_t> index_of(const capture::OnscreenList& onscreen, capture::WindowId window) {
  for (std::size_t i = 0; i < onscreen.size(); ++i) {
    if (onscreen[i].number == window) return i;
  }
  return std::nullopt;
}

void forget_related_slot(AppState& state, std::uint32_t source, capture::WindowId window) {
  // Declared before the lock and so destroyed after it: if this is the last reference, the slot
  // and its frame are freed with the map unlocked.
  capture::SharedFrameSlot removed;
  std::lock_guard lock(state.related_frames->lock);
  auto& slots = state.related_frames->value;
  if (auto it = slots.find({source, window}); it != slots.end()) {
    removed = std::move(it->second);
    slots.erase(it);
  }
}

// Closed windows leave the known sets; a same-layer window that still exists
// off screen (minimised, another desktop) stays known.
void prune_siblings(capture::SiblingSets& sets, const std::unordered_set<capture::WindowId>& onscreen_ids,
                    capture::WindowServer& server) {
  // Collected first and erased in a second loop, because erasing from `known` while iterating over
  // it would invalidate the iterator.
  std::vector<capture::WindowId> gone;
  for (const capture::WindowId w : sets.known) {
    if (onscreen_ids.contains(w)) continue;
    // The window server is asked only about off-screen windows of the same layer, which keeps the
    // number of queries small. An id that does not fit in 32 bits is not asked about and counts as
    // gone.
    const bool kept = sets.known_same_layer.contains(w) && w <= 0xFFFFFFFFu && server.window_exists(w);
    if (!kept) gone.push_back(w);
  }
  for (const capture::WindowId w : gone) {
    sets.known.erase(w);
    sets.known_same_layer.erase(w);
  }
}

// Brings the streams of one source in line with `wanted`. An empty list stops all of them, which
// is how a source that left the screen loses its related streams.
void run_entry_streams(PollState& poll, std::uint32_t source, RelatedEntry& entry,
                       std::span<const core::RelatedWindow> wanted, const capture::StreamConfig& config) {
  AppState& state = *poll.state;
  std::unordered_set<capture::WindowId> wanted_ids;
  for (const auto& w : wanted) wanted_ids.insert(w.window);

  // 1-2. Streams no longer wanted stop.
  std::vector<std::pair<capture::WindowId, RelatedStreamRecord>> gone;
  {
    std::lock_guard lock(entry.streams->lock);
    auto& records = entry.streams->records;
    for (auto it = records.begin(); it != records.end();) {
      if (wanted_ids.contains(it->first)) {
        ++it;
      } else {
        // Moved out under the lock and stopped in the loop below. Stopping a stream may take a
        // while, and start threads need this lock to deliver their handles.
        gone.emplace_back(it->first, std::move(it->second));
        it = records.erase(it);
      }
    }
  }
  for (auto& [window, record] : gone) {
    forget_related_slot(state, source, window);
    record.handle.reset();
    related_logger()->debug("related[{}]: window {} gone", source, window);
  }

  // 3. New windows start, back to front; one that is already there (running,
  // starting, or failed) is left alone.
  for (const auto& w : wanted) {
    {
      std::lock_guard lock(entry.streams->lock);
      // A record whose start failed also counts as present, so that window is not tried again on
      // every tick. It gets a new start only after it has left the wanted list once and come back.
      if (entry.streams->records.contains(w.window)) continue;
    }
    // Unique within this entry, so a slow start for an earlier appearance of the same window
    // cannot be taken for this one.
    const std::uint64_t generation = entry.next_generation++;
    std::optional<capture::StreamHandle> replaced;
    {
      std::lock_guard lock(entry.streams->lock);
      auto& record = entry.streams->records[w.window];
      if (record.handle) replaced = std::move(record.handle);
      // Entered without a handle before the thread exists; otherwise a quick start could find no
      // record and stop its own new stream.
      record = RelatedStreamRecord{generation, std::nullopt};
    }
    replaced.reset();
    auto slot = std::make_shared<capture::FrameSlot>();
    capture::SharedFrameSlot previous_slot;
    {
      std::lock_guard lock(state.related_frames->lock);
      // A new slot for each start: a stream left over from an earlier start keeps writing to its
      // old slot, which the map no longer holds, and cannot mix its frames with the new ones.
      previous_slot = std::exchange(state.related_frames->value[{source, w.window}], slot);
    }
    previous_slot.reset();
    auto backend = backend_for_window(state, w.window);
    auto sink = related_frame_sink(slot);
    // The value that stands if `begin_related_start` refuses, which it does only once quitting has
    // closed the starts.
    std::expected<void, PollError> spawned = std::unexpected(PollError(PollErrorKind::quitting));
    if (begin_related_start()) {
      // The thread holds the stream map through a shared pointer and nothing of `entry` itself,
      // which may be erased while the start is still running.
      auto body = [backend, window = w.window, config, sink, streams = entry.streams, generation] {
        run_related_start(backend, window, config, sink, streams, generation);
        end_related_start();
      };
      auto thread = poll.hooks.spawn_detached
                        ? poll.hooks.spawn_detached(fmt::format("related-start-{}", w.window), std::move(body))
                        : base::spawn_detached(fmt::format("related-start-{}", w.window), std::move(body));
      if (thread) {
        spawned = {};
      } else {
        spawned = std::unexpected(PollError(PollErrorKind::thread, thread.error().message()));
        // The body never ran, so its own call to `end_related_start` is missing and is made up for
        // here.
        end_related_start();
      }
    }
    if (!spawned) {
      related_logger()->warn("related-start thread: {}", spawned.error());
      std::optional<RelatedStreamRecord> dropped;
      {
        std::lock_guard lock(entry.streams->lock);
        auto& records = entry.streams->records;
        // With the record erased, the next tick that still wants the window tries again, unlike
        // after a failed `start_related`, whose record stays.
        if (auto it = records.find(w.window); it != records.end() && it->second.generation == generation) {
          dropped = std::move(it->second);
          records.erase(it);
        }
      }
      dropped.reset();
      forget_related_slot(state, source, w.window);
      continue;
    }
    related_logger()->debug("related[{}]: streaming window {}", source, w.window);
  }
}

}  // namespace

// Other stream events than frames are ignored. The callback shares ownership of the slot, so a
// frame that arrives after the slot left the map still has a valid place to go.
capture::StreamCallback related_frame_sink(capture::SharedFrameSlot slot) {
  return capture::make_stream_callback([slot = std::move(slot)](capture::StreamEvent event) {
    if (auto* frame = std::get_if<capture::Frame>(&event)) capture::store_latest_frame(*slot, std::move(*frame));
  });
}

void run_related_start(const capture::SharedBackend& backend, capture::WindowId window,
                       const capture::StreamConfig& config, capture::StreamCallback sink,
                       const std::shared_ptr<RelatedStreamMap>& streams, std::uint64_t generation) {
  auto started = backend->start_related(window, config, std::move(sink));
  if (!started) {
    // The record stays without a handle, which marks the window as tried.
    related_logger()->debug("related stream {} failed to start: {}", window, started.error().message());
    return;
  }
  std::optional<capture::StreamHandle> late = std::move(*started);
  {
    std::lock_guard lock(streams->lock);
    auto it = streams->records.find(window);
    // The handle is delivered only to the record this start was made for. Say window 70 starts as
    // generation 0, disappears, and returns as generation 1 before the first start finishes:
    // generation 0 finds a record numbered 1 and stops its stream, and generation 1 installs its
    // own.
    if (it != streams->records.end() && it->second.generation == generation && !it->second.handle) {
      it->second.handle = std::move(late);
      late.reset();
    }
  }
  late.reset();  // the window went, or came back with a newer start: this stream stops
}

void end_related_entry(RelatedEntry& entry, AppState& state, std::uint32_t source) {
  std::map<capture::WindowId, RelatedStreamRecord> records;
  {
    std::lock_guard lock(entry.streams->lock);
    // After the swap a start still in flight finds no record and stops its stream itself.
    records.swap(entry.streams->records);
  }
  // Holds the slots until the function returns, past the end of the lock and after the streams
  // were told to stop.
  std::vector<capture::SharedFrameSlot> slots;
  {
    std::lock_guard lock(state.related_frames->lock);
    auto& map = state.related_frames->value;
    for (auto it = map.begin(); it != map.end();) {
      if (it->first.first == source) {
        slots.push_back(std::move(it->second));
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
  records.clear();  // their streams stop
}

std::vector<RelatedResult> track_related_windows(PollState& poll, std::span<const SourceCopy> sources,
                                                 const capture::OnscreenList& onscreen) {
  AppState& state = *poll.state;
  capture::WindowServer& server = *state.window_server;

  // 1. Forget the sources that are gone.
  for (auto it = poll.related_entries.begin(); it != poll.related_entries.end();) {
    const bool kept = std::any_of(sources.begin(), sources.end(), [&](const SourceCopy& s) {
      return s.id == it->first;
    });
    if (kept) {
      ++it;
    } else {
      end_related_entry(it->second, state, it->first);
      it = poll.related_entries.erase(it);
    }
  }

  // 2. Begin tracking new sources.
  for (const auto& s : sources) {
    if (!s.window || poll.related_entries.contains(s.id)) continue;
    RelatedEntry entry;
    entry.window = *s.window;
    // Copied out so that the runtime lock is not held during the window-server query below.
    std::optional<capture::WindowInfo> listed;
    {
      std::lock_guard lock(state.runtime.lock);
      const auto& last = state.runtime.value.last_windows;
      if (auto it = last.find(*s.window); it != last.end()) listed = it->second;
    }
    // Test patterns are no real desktop windows, so their rectangle comes from the listed frame
    // and stays fixed for as long as they are tracked.
    if (is_test_window(state, *s.window) && listed) {
      entry.fixed_rect = related_rect_of(listed->frame);
    } else if (auto at = index_of(onscreen, *s.window)) {
      entry.siblings = server.sibling_window_sets(onscreen, onscreen[*at].owner_pid, *s.window);
    }
    poll.related_entries.emplace(s.id, std::move(entry));
  }

  // 3. This tick's stream settings.
  core::OutputResolution resolution = core::OutputResolution::P1080;
  std::uint32_t frame_rate = 30;
  {
    std::shared_lock lock(state.settings->lock);
    resolution = state.settings->value.outputResolution;
    frame_rate = state.settings->value.frameRate;
  }
  const auto config = source_stream_config(resolution, frame_rate);

  // Built once per tick for the pruning of every entry, instead of searching the list for each
  // known window.
  std::unordered_set<capture::WindowId> onscreen_ids;
  onscreen_ids.reserve(onscreen.size());
  for (const auto& w : onscreen) onscreen_ids.insert(w.number);

  // 4. Compute and stream.
  std::vector<RelatedResult> results;
  results.reserve(poll.related_entries.size());
  for (auto& [source, entry] : poll.related_entries) {
    RelatedResult result;
    result.source = source;
    if (entry.fixed_rect) {
      result.found = true;
      result.source_rect = *entry.fixed_rect;
    } else if (const auto at = index_of(onscreen, entry.window)) {
      const capture::OnscreenWindow& own = onscreen[*at];
      // A source that was off screen when its tracking began gets its sibling sets here, on the
      // first tick that shows it.
      if (!entry.siblings) entry.siblings = server.sibling_window_sets(onscreen, own.owner_pid, entry.window);
      prune_siblings(*entry.siblings, onscreen_ids, server);
      const capture::WindowFrame& b = own.bounds;
      capture::RelatedWindowQuery q;
      q.onscreen = onscreen;
      q.owner_pid = own.owner_pid;
      q.source = entry.window;
      q.known = &entry.siblings->known;
      // Widens the window by 48 points on each side, so a window just outside its edge is still
      // found: bounds of 100, 200, 800 x 600 give a search area of 52, 152, 896 x 696.
      q.search = {b.x - 48.0f, b.y - 48.0f, b.w + 96.0f, b.h + 96.0f};
      q.source_layer = own.layer;
      q.source_index = *at;
      q.source_bounds = b;
      // Carries the search position from one call to the next; reset inside the loop, it would
      // find the same window again.
      std::size_t cursor = 0;
      while (auto w = capture::next_related_window(q, cursor)) {
        result.windows.push_back({w->number, related_rect_of(w->bounds)});
      }
      // The search follows the front-to-back list, while results are kept back to front.
      std::reverse(result.windows.begin(), result.windows.end());
      if (result.windows.size() > kMaxRelatedWindows) {
        // Drops from the start, where the rearmost windows now are. With a cap of 6 and nine
        // windows found, the three furthest back go and the six nearest the front stay.
        result.windows.erase(result.windows.begin(),
                             result.windows.end() - static_cast<std::ptrdiff_t>(kMaxRelatedWindows));
      }
      result.found = true;
      result.source_rect = related_rect_of(b);
    }
    // Also called for fixed rectangles and sources off screen, whose window list is empty, so that
    // any streams they still have stop.
    run_entry_streams(poll, source, entry, result.windows, config);
    results.push_back(std::move(result));
  }
  return results;
}

void write_related_windows(core::Session& session, std::span<const RelatedResult> results) {
  for (const auto& r : results) {
    // A command may have removed the source since the tick copied the list; writing anyway would
    // bring back a table entry for it.
    if (!core::has_session_source(session, r.source)) continue;
    // Replaces the whole entry, so a source not found this tick ends with no related windows and
    // an empty rectangle instead of its last known ones.
    session.relatedWindows[r.source] =
        core::RelatedWindows{r.windows, r.found ? r.source_rect : core::Rect{}};
  }
}

bool close_related_starts(std::chrono::milliseconds timeout) {
  auto& s = related_starts();
  std::unique_lock lock(s.mutex);
  // Set under the same mutex that guards the count, so no start can slip in between closing and
  // waiting. The wait releases the mutex, which lets running starts count down; false means some
  // were still running at the time-out.
  s.closed = true;
  return s.idle.wait_for(lock, timeout, [&] { return s.in_flight == 0; });
}

int related_starts_in_flight() {
  auto& s = related_starts();
  std::lock_guard lock(s.mutex);
  return s.in_flight;
}

}  // namespace brelvano::app
