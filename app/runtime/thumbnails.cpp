/*
 * Renders small pictures of the windows Studio watches and emits each as a JSON event with a data
 * URL. One thread loops over rounds; each round copies the subscription, picks a few windows that
 * are due, renders them with the subscription lock released, and checks the subscription again
 * before emitting. Between rounds it sleeps for a time derived from the number of windows, or
 * parks when there is nothing to do. Time, waiting and emitting go through an environment object,
 * so the round logic doesn't depend on the real clock or event hub.
 */
#include "runtime/thumbnails.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/numeric.hpp"
#include "brelvano/image/image.hpp"
#include "runtime/window_library.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kThumbnailsLogTarget = "brelvano_app_lib::runtime::thumbnails";
// Serves both as the longest idle wait, which an unpark can cut short, and as the pause after a
// failed round.
constexpr auto kIdlePark = 2s;
constexpr auto kRenderEvery = 500ms;
constexpr std::size_t kPerRound = 3;
constexpr std::uint32_t kBox = 320;

struct SubscriptionCopy {
  std::vector<capture::WindowId> windows;
  bool include_hidden = false;
  std::uint64_t generation = 0;
};

// The subscription under its lock, then (unless hidden windows are wanted) without the
// windows the picker hides.
SubscriptionCopy copy_subscription(const AppState& state) {
  // The lock covers only the copy; the hidden-window lookup runs after it is released.
  SubscriptionCopy copy;
  {
    std::lock_guard lock(state.thumbnail_subscription->lock);
    const auto& s = state.thumbnail_subscription->value;
    copy = {s.windows, s.include_hidden, s.generation};
  }
  if (!copy.include_hidden) {
    const auto hidden = hidden_thumbnail_windows(state, copy.windows);
    std::erase_if(copy.windows, [&](capture::WindowId id) { return hidden.contains(id); });
  }
  return copy;
}

// The pointer refers into the state's own test_windows list, so it is good only while that list is
// unchanged. Null means the window isn't a test window and has to be captured.
const capture::WindowInfo* test_window(const AppState& state, capture::WindowId id) {
  if (!state.test_windows) return nullptr;
  for (const auto& w : *state.test_windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

}  // namespace

// Spreads the windows over rounds of three so that a full pass takes about 500 ms. Seven windows
// make 3 groups and a pause of about 167 ms, rounded up to the nanosecond; zero counts as one
// group, 500 ms. The pause never drops below 100 ms, so beyond 15 windows a pass gets longer: 16
// windows need 6 rounds, at least 600 ms.
std::chrono::nanoseconds thumbnail_pace(std::size_t watched) noexcept {
  const std::size_t groups = std::max<std::size_t>((watched + kPerRound - 1) / kPerRound, 1);
  const std::int64_t total = std::chrono::nanoseconds(kRenderEvery).count();
  const auto each = static_cast<std::int64_t>((total + static_cast<std::int64_t>(groups) - 1) /
                                              static_cast<std::int64_t>(groups));
  return std::max(std::chrono::nanoseconds(each), std::chrono::nanoseconds(100ms));
}

capture::Thumbnail test_pattern_thumbnail(const capture::WindowInfo& window) {
  // The frame is doubled, then shrunk to fit the box but never enlarged: 640x480 becomes 1280x960,
  // scaled by 0.25 to 320x240, while 100x50 stays at 200x100. The lower bounds of 1 keep an empty
  // frame from dividing by zero or giving an image with no pixels.
  const float w = std::max(window.frame.w * 2.0f, 1.0f);
  const float h = std::max(window.frame.h * 2.0f, 1.0f);
  const float s = std::min(static_cast<float>(kBox) / std::max(w, h), 1.0f);
  const std::uint32_t width = std::max<std::uint32_t>(1, core::saturating_cast<std::uint32_t>(std::trunc(w * s)));
  const std::uint32_t height = std::max<std::uint32_t>(1, core::saturating_cast<std::uint32_t>(std::trunc(h * s)));
  const auto bgra = capture::render_test_pattern(width, height, window.id, 0.0f);
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  // Swaps BGRA to RGB and drops alpha, so i moves by four bytes while j moves by three.
  for (std::size_t i = 0, j = 0; i + 3 < bgra.size(); i += 4, j += 3) {
    rgb[j] = bgra[i + 2];
    rgb[j + 1] = bgra[i + 1];
    rgb[j + 2] = bgra[i];
  }
  auto png = image::encode_png({rgb.data(), rgb.size(), width, height, width * 3, image::PixelFormat::Rgb});
  // A failed encode gives a thumbnail with no bytes, which run_round skips instead of emitting.
  if (!png) return {};
  return {std::move(*png), width, height, false};
}

std::string thumbnail_update_json(capture::WindowId window, const capture::Thumbnail& picture) {
  core::JsonWriter w(core::JsonLayout::Compact);
  w.begin_object();
  w.key("window");
  w.value_u64(window);
  w.key("width");
  w.value_u32(picture.width);
  w.key("height");
  w.value_u32(picture.height);
  w.key("dataUrl");
  w.value_string(fmt::format("data:{};base64,{}", picture.jpeg ? "image/jpeg" : "image/png",
                             image::encode_base64(picture.bytes)));
  w.end_object();
  return w.take();
}

// State carried between rounds: cursor_ is where the next search starts, last_rendered_ holds each
// window's last attempt, last_generation_ the subscription seen last, and stills_held_ whether a
// capture batch has run since the backend's stills were last released. Only the worker's own
// thread calls this in the loop below, and these members are used without a lock.
void ThumbnailWorker::run_round(const std::shared_ptr<AppState>& state) {
  auto log = log_target(kThumbnailsLogTarget);
  // A. Wait for work.
  if (!state) {
    env_.park_for(kIdlePark);
    return;
  }
  SubscriptionCopy copy = copy_subscription(*state);
  if (copy.windows.empty() || state->studio_hidden_in_menu_bar.load(std::memory_order_relaxed) ||
      state->studio_minimised.load(std::memory_order_relaxed)) {
    // Nothing is watched: what the backend keeps for stills goes now, not at some later batch.
    if (stills_held_ && state->capture) state->capture->keep_stills_for({});
    stills_held_ = false;
    // Forgetting the times makes each window due at once when watching resumes.
    last_rendered_.clear();
    env_.park_for(kIdlePark);
    cursor_ = 0;
    return;
  }
  // B. A new subscription forgets the windows that left it.
  if (copy.generation != last_generation_) {
    const std::set<capture::WindowId> kept(copy.windows.begin(), copy.windows.end());
    // Windows that stay keep their times, so changing the subscription doesn't render them again
    // early.
    std::erase_if(last_rendered_, [&](const auto& entry) { return !kept.contains(entry.first); });
    last_generation_ = copy.generation;
    if (stills_held_ && state->capture) state->capture->keep_stills_for(copy.windows);
  }
  // C. Up to three due windows, from the cursor on.
  const auto now = env_.now();
  const std::size_t n = copy.windows.size();
  std::vector<capture::WindowId> chosen;
  const std::size_t start = cursor_;
  // Looks at each window at most once, wrapping at the end. With five windows all due and the
  // cursor at 3, it takes positions 3, 4 and 0 and leaves the cursor at 1, so the next round goes
  // on with the ones left out.
  for (std::size_t k = 0; k < n && chosen.size() < kPerRound; ++k) {
    const std::size_t position = (start + k) % n;
    const capture::WindowId id = copy.windows[position];
    const auto last = last_rendered_.find(id);
    // A clock that went backwards counts as fresh.
    if (last == last_rendered_.end() || (now > last->second && now - last->second >= kRenderEvery)) {
      chosen.push_back(id);
      cursor_ = (position + 1) % n;
    }
  }
  if (chosen.empty()) {
    // The list may have shrunk since the cursor was set; this brings it back into range.
    cursor_ %= n;
  } else {
    // D. A window whose picture fails is not tried again for 500 ms either.
    for (const auto id : chosen) last_rendered_[id] = now;

    // E. Render with no lock held.
    bool include_hidden = false;
    {
      // Read afresh, because the setting and the hidden windows may have changed since the copy at
      // the start of the round.
      std::lock_guard lock(state->thumbnail_subscription->lock);
      include_hidden = state->thumbnail_subscription->value.include_hidden;
    }
    if (!include_hidden) {
      const auto hidden = hidden_thumbnail_windows(*state, chosen);
      std::erase_if(chosen, [&](capture::WindowId id) { return hidden.contains(id); });
    }
    std::vector<capture::WindowId> captured;
    std::vector<const capture::WindowInfo*> patterns;
    for (const auto id : chosen) {
      if (const auto* pattern = test_window(*state, id)) {
        patterns.push_back(pattern);
      } else {
        captured.push_back(id);
      }
    }
    std::vector<std::pair<capture::WindowId, capture::Thumbnail>> results;
    if (!captured.empty()) {
      auto pictures = state->capture->thumbnails(captured, kBox, kBox, true);
      // Records that the backend may now hold stills, so a later idle round or subscription change
      // knows to tell it which to keep.
      stills_held_ = true;
      // Pictures are matched to windows by position, and the loop stops at the shorter list. One
      // failed window is logged without affecting the others.
      for (std::size_t i = 0; i < captured.size() && i < pictures.size(); ++i) {
        if (pictures[i]) {
          results.emplace_back(captured[i], std::move(*pictures[i]));
        } else {
          log->debug("thumbnail {}: {}", captured[i], pictures[i].error().message());
        }
      }
    }
    for (const auto* pattern : patterns) {
      results.emplace_back(pattern->id, test_pattern_thumbnail(*pattern));
    }
    // What Studio still watches now: a window unsubscribed or hidden meanwhile gets nothing.
    const SubscriptionCopy after = copy_subscription(*state);
    const std::set<capture::WindowId> watched(after.windows.begin(), after.windows.end());
    for (const auto& [id, picture] : results) {
      if (!watched.contains(id) || picture.bytes.empty()) continue;
      std::string payload = thumbnail_update_json(id, picture);
      if (log->should_log(spdlog::level::debug)) {
        // Logs only the first 24 characters of the data URL, enough to show the picture type
        // without its contents.
        const auto url = payload.find("data:");
        log->debug("thumbnail_updated window={} {}x{} {}", id, picture.width, picture.height,
                   std::string_view(payload).substr(url, 24));
      }
      if (auto sent = env_.emit(payload); !sent) {
        log->debug("emit thumbnail_updated: {}", sent.error());
      }
    }
  }
  // F. Pace.
  env_.sleep_for(thumbnail_pace(n));
}

namespace {

// Shares its parker with the application state, which is how other threads can end an idle park.
class RealEnvironment final : public ThumbnailEnvironment {
 public:
  RealEnvironment(AppHandle app, std::shared_ptr<core::Parker> parker)
      : app_(std::move(app)), parker_(std::move(parker)) {}
  Clock::time_point now() override { return Clock::now(); }
  void park_for(std::chrono::nanoseconds timeout) override { parker_->park_for(timeout); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  std::expected<void, EventError> emit(const std::string& payload) override {
    return app_->events().emit("thumbnail_updated", payload);
  }

 private:
  AppHandle app_;
  std::shared_ptr<core::Parker> parker_;
};

}  // namespace

// Loops for as long as the process runs. The state is fetched anew each time because it may not
// exist yet when the thread starts; until then the rounds just park.
void thumbnail_thread_main(const AppHandle& app) {
  auto parker = std::make_shared<core::Parker>();
  RealEnvironment env(app, parker);
  ThumbnailWorker worker(env);
  bool registered = false;
  for (;;) {
    auto state = app->try_state<AppState>();
    if (state && !registered) {
      std::lock_guard lock(state->thumbnail_worker_thread.lock);
      // A parker that is already registered is left in place, and registered is set either way, so
      // the lock is taken only once here.
      if (!state->thumbnail_worker_thread.value) state->thumbnail_worker_thread.value = parker;
      registered = true;
    }
    // A round that fails (out of memory, say) is logged, and the next one comes after a pause.
    bool finished = false;
    base::run_guarded("thumbnail worker round", [&] {
      // finished stays false when an exception leaves the round, and the pause below then keeps a
      // repeated failure from spinning the loop.
      worker.run_round(state);
      finished = true;
    });
    if (!finished) std::this_thread::sleep_for(kIdlePark);
  }
}

// The shared pointer is copied under the lock and unparked outside it, so the parker stays alive
// during the call. Before the worker has registered, this does nothing.
void wake_thumbnail_worker(AppState& state) {
  std::shared_ptr<core::Parker> worker;
  {
    const std::lock_guard lock(state.thumbnail_worker_thread.lock);
    worker = state.thumbnail_worker_thread.value;
  }
  if (worker) worker->unpark();
}

}  // namespace brelvano::app
