#pragma once

// The floating remote's process-wide state: what the "remote" thread last published, the
// user's show/hide choices, the saved position, the two Studio holds and the thread's
// wake-up. Each part has its own short lock, and no path holds two of them at once or
// calls out while holding one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "brelvano/base/log.hpp"
#include "brelvano/core/parker.hpp"
#include "brelvano/platform/remote_content.hpp"

namespace brelvano::app::remote {

inline constexpr base::LogTarget kRemoteLog{"brelvano_app_lib::runtime::remote"};

using Clock = std::chrono::steady_clock;

// The panel's top-left corner in desktop coordinates (points, y down).
struct SavedPosition {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const SavedPosition&, const SavedPosition&) = default;
};

// What the thread builds each round: the panel's view and, for telling a change and for
// the actions, what it was built from.
struct PublishedView {
  bool show_setting = true;  // showFloatingRemote
  bool active = false;       // the session is live or paused
  bool nudge_candidate = false;
  platform::RemoteView view;
  std::vector<std::uint32_t> source_ids;
  std::optional<std::uint32_t> target_id;
  std::optional<std::uint32_t> fallback_source;  // the target when no shared window is in front
  std::optional<std::uint32_t> focused;          // the session's main source
  friend bool operator==(const PublishedView&, const PublishedView&) = default;
};

struct RemoteState {
  PublishedView view;
  std::optional<SavedPosition> saved_position;
  std::optional<std::filesystem::path> settings_dir;  // the position is written only when known
  bool hidden_by_user = false;
  bool shown_by_user = false;
  bool shown = false;        // the last apply left the panel shown
  bool studio_away = false;  // Studio was not in front at the last apply
  bool last_active = false;  // the active flag at the last apply
};

// A deadline behind its own lock.
struct Hold {
  std::mutex lock;
  std::optional<Clock::time_point> until;
  void set(Clock::time_point deadline);
  void clear();
  // Whether the hold is set and still ahead of `now`; a hold whose time has come is
  // cleared by this first reader.
  bool pending(Clock::time_point now);
};

struct RemoteShared {
  std::mutex lock;
  RemoteState state;
  Hold studio_front_until;
  Hold studio_minimizing_until;
  // Set by the main thread while Studio is not in front: only then does the thread look for
  // the front-most shared window.
  std::atomic<bool> front_tracking{false};
  // The thread's wake-up, set once when "remote" starts.
  std::mutex thread_lock;
  std::shared_ptr<core::Parker> thread;
  // One remote.json write at a time: two drags in quick succession share the temporary file.
  std::mutex position_write_lock;
};

RemoteShared& remote_shared();

inline constexpr auto kStudioHold = std::chrono::milliseconds(1500);

// Records the thread's parker; later calls keep the first.
void set_remote_thread_parker(std::shared_ptr<core::Parker> parker);
// Ends the thread's current wait (or its next one); nothing before the thread has started.
void wake_remote_thread();

}  // namespace brelvano::app::remote
