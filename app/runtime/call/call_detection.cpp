/*
 * Turns one poll's facts into at most one detection, and detections over time into a stable
 * tracked call. Microphone users and matching windows become candidates, merged per app, and the
 * strongest is picked. The tracked call feeds back into that choice: it keeps a browser meeting
 * alive and settles ties. apply_detection then delays entering and leaving, so brief changes don't
 * flip the call.
 */
#include "runtime/call/call_detection.hpp"

#include <algorithm>
#include <string>

namespace brelvano::app {
namespace {

struct Candidate {
  DetectedApp app;
  bool microphone = false;
  bool window = false;
};

// Microphone and window together rank 3, the microphone alone 2, a window alone 1.
int priority(const Candidate& c) {
  if (c.microphone && c.window) return 3;
  return c.microphone ? 2 : 1;
}

// Keeps one candidate per app and only ever adds evidence: a microphone entry from step 1 (rank 2)
// rises to 3 when its window turns up in step 2.
void merge_candidate(std::vector<Candidate>& list, Candidate candidate) {
  for (auto& existing : list) {
    if (existing.app == candidate.app) {
      existing.microphone = existing.microphone || candidate.microphone;
      existing.window = existing.window || candidate.window;
      return;
    }
  }
  list.push_back(std::move(candidate));
}

// Rows are compared by address, so every pointer has to come from the same table.
void add_once(std::vector<const core::CallAppEntry*>& rows, const core::CallAppEntry* row) {
  if (std::ranges::find(rows, row) == rows.end()) rows.push_back(row);
}

bool contains(const std::vector<const core::CallAppEntry*>& rows, const core::CallAppEntry* row) {
  return std::ranges::find(rows, row) != rows.end();
}

bool is_own(std::uint32_t pid, std::uint32_t own_pid) { return pid != 0 && pid == own_pid; }

// The row of a tracked browser meeting's app: its bundle id, else its program name. A
// program name was cut from a path, so it is looked up as a file name when it names no row
// as it stands.
const core::CallAppEntry* row_of_app(std::span<const core::CallAppEntry> table, const DetectedApp& app) {
  // A bundle id decides alone: if it names no row, the program name is not tried.
  if (app.bundleId) return core::find_call_app(table, *app.bundleId);
  if (!app.exe) return nullptr;
  if (const auto* row = core::find_call_app(table, *app.exe)) return row;
  return core::find_call_app(table, "/" + *app.exe);
}

}  // namespace

std::optional<Detection> build_detection(const PollFacts& facts, std::uint32_t own_pid, const TrackedCall& tracked,
                                         std::span<const core::CallAppEntry> table) {
  std::vector<Candidate> candidates;
  std::vector<const core::CallAppEntry*> apps_on_mic;
  std::vector<const core::CallAppEntry*> browsers_on_mic;
  bool unattributed = false;
  bool device_fallback = false;

  // 1. The microphone.
  if (const auto* device = std::get_if<platform::DeviceInput>(&facts.microphone)) {
    // The device tells only that some input is running, not whose. The flag then stands in for the
    // microphone of whichever app or browser a window points to.
    device_fallback = device->running;
  } else {
    for (const auto& process : std::get<platform::PerProcessInput>(facts.microphone).processes) {
      if (is_own(static_cast<std::uint32_t>(process.pid), own_pid)) continue;
      const core::CallAppEntry* row = process.bundleId ? core::find_call_app(table, *process.bundleId) : nullptr;
      if (row == nullptr) {
        unattributed = true;
        continue;
      }
      // A browser on the microphone could be on any page, so it makes no candidate here; steps 2,
      // 3 and 5 use it as supporting evidence.
      if (row->browser) {
        add_once(browsers_on_mic, row);
        continue;
      }
      if (!contains(apps_on_mic, row)) {
        apps_on_mic.push_back(row);
        merge_candidate(candidates, {core::build_detected_app(row->name, *row, process.bundleId), true, false});
      }
    }
  }

  // 2. The windows. A meeting title alone is no call: it counts with its app on the
  // microphone (or the device fallback), or as a strong hint while a camera is in use.
  for (const auto& window : facts.windows) {
    if (is_own(window.pid, own_pid) || !window.bundleId) continue;
    const core::CallAppEntry* row = core::find_call_app(table, *window.bundleId);
    if (row == nullptr) continue;
    if (!row->browser) {
      // Apps without title hints can be found through the microphone only.
      if (row->hints.empty()) continue;
      const auto match = core::match_hints(row->hints, window.title);
      if (match == core::HintMatch::None) continue;
      const bool microphone = contains(apps_on_mic, row) || device_fallback;
      // Without the microphone, a strong title with the camera on passes as a window-only
      // candidate; a weaker title, or a strong one with the camera off, is dropped.
      if (!microphone && !(match == core::HintMatch::Strong && facts.camera)) continue;
      merge_candidate(candidates, {core::build_detected_app(row->name, *row, window.bundleId), microphone, true});
    } else {
      // The browser's own suffix is cut first, so that the page title is what gets matched. The
      // candidate carries the service's name with the browser's bundle id.
      const auto match = core::match_browser_service(core::strip_browser_suffix(*row, window.title));
      if (!match) continue;
      const bool microphone = contains(browsers_on_mic, row) || device_fallback;
      if (!microphone && !(match->strength == core::HintMatch::Strong && facts.camera)) continue;
      merge_candidate(candidates,
                      {core::build_detected_app(match->service->name, *row, window.bundleId), microphone, true});
    }
  }

  // 3. A browser meeting stays while its browser keeps the microphone.
  if (tracked.inCall && tracked.app && core::is_browser_service_name(tracked.app->name) &&
      (tracked.app->bundleId || tracked.app->exe)) {
    const core::CallAppEntry* row = row_of_app(table, *tracked.app);
    if (row != nullptr && row->browser && (contains(browsers_on_mic, row) || device_fallback)) {
      // Compared by name alone, so the same service found in another browser also counts as
      // present and the old entry isn't added beside it.
      const bool named = std::ranges::any_of(candidates, [&](const Candidate& c) { return c.app.name == tracked.app->name; });
      if (!named) candidates.push_back({*tracked.app, true, false});
    }
  }

  // 4. The best candidate.
  if (!candidates.empty()) {
    const Candidate* best = nullptr;
    bool best_tracked = false;
    for (const auto& c : candidates) {
      const bool is_tracked = tracked.app && c.app == *tracked.app;
      // A higher rank wins even over the tracked app. At equal rank the tracked app wins,
      // otherwise the later entry: from A, B and C all at 2, B is kept if tracked, else C is
      // chosen.
      if (best == nullptr || priority(c) > priority(*best) ||
          (priority(c) == priority(*best) && (is_tracked || !best_tracked))) {
        best = &c;
        best_tracked = is_tracked;
      }
    }
    return Detection{best->app, best->microphone, best->window};
  }

  // 5. No candidate: an app-less call needs a camera beside someone on the microphone.
  if ((unattributed || device_fallback || !browsers_on_mic.empty()) && facts.camera) {
    return Detection{std::nullopt, true, false};
  }
  return std::nullopt;
}

// Detections at 10.0 and 12.0 with no miss between them start a call at 12.0; a miss at 11.0 would
// restart the count. The thresholds lie just under 2 and 10, so a tiny rounding shortfall doesn't
// cost another poll.
void apply_detection(TrackedCall& t, const std::optional<Detection>& detection, double now) {
  if (!t.inCall) {
    if (!detection) {
      t.pending_start.reset();
      return;
    }
    if (!t.pending_start) t.pending_start = now;
    if (now - *t.pending_start >= kCallEnterSecs) {
      t.inCall = true;
      ++t.call_id;
      t.last_seen = now;
      t.app = detection->app;
      t.source = call_source_of(detection->microphone, detection->window);
      t.pending_start.reset();
    }
    return;
  }
  if (detection) {
    t.last_seen = now;
    // A detection without an app still keeps the call alive and updates its source, but the app
    // already known stays.
    if (detection->app) {
      // Going from one app to another counts as a new call. Learning the app of a call that had
      // none keeps the id.
      if (t.app && *t.app != *detection->app) ++t.call_id;
      t.app = detection->app;
    }
    t.source = call_source_of(detection->microphone, detection->window);
    return;
  }
  // Until this passes, app and source stay as they were: last seen at 40.0, the call survives a
  // miss at 48.0 and ends at 50.0. The id is kept, so the next call gets a higher one.
  if (now - t.last_seen >= kCallLeaveSecs) {
    t.inCall = false;
    t.app.reset();
    t.source.reset();
  }
}

}  // namespace brelvano::app
