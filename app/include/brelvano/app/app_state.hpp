#pragma once

// The one shared application state. Built once by the set-up step, managed by
// the shell, alive until the process ends; commands and workers look it up
// through the shell and never keep a copy of it, only clones of its shared
// members. Each member has its own lock, and a path takes one lock at a time
// but for the pairs of core's lock table: `session` inside `runtime`, and the
// session's view, the tool state and the preview's parts inside `session`
// (never the other way round). Settings are read and released before the
// session lock is taken. Nothing calls out (emits, listeners, the
// capture backend) while holding one of these locks.

#include "brelvano/app/storage.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/capture/backend.hpp"
#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture/types.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/channel.hpp"
#include "brelvano/core/lock_order.hpp"
#include "brelvano/core/parker.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/core/stop_flag.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace brelvano::app {

using core::LockRank;
using core::RankedMutex;
using core::RankedSharedMutex;
namespace lock_order = core::lock_order;

// A value and the lock that guards it.
template <typename T, typename Mutex = RankedMutex<LockRank::member>>
struct Guarded {
  Guarded() = default;
  explicit Guarded(T initial) : value(std::move(initial)) {}
  mutable Mutex lock;
  T value;
};

// The payload-less wake message of the auto-fit and call-runtime channels.
struct Wake {};

// The open canvas (Presenter window, render thread, preview hand-off) and the
// state it shares with commands and the Studio preview; the canvas code
// (runtime/canvas/) defines both.
struct Canvas;
struct CanvasShared;

// The session-poll thread and its stop line: a stop wakes the thread out of its pause at once.
struct PollWorker {
  std::shared_ptr<core::StopFlag> stop = std::make_shared<core::StopFlag>();
  base::ThreadHandle thread;
};

// What a global shortcut does.
struct HotkeyAction {
  enum class Kind {
    undo,
    clear_ink,
    pause,
    focus_source,  // `index`: 0-based position in the session's source list
    next_layout,
    open_picker,
    focus_active_window,
    toggle_remote,
    start_combo,  // `combo_id`
  };
  Kind kind = Kind::undo;
  std::uint32_t index = 0;
  std::string combo_id;
  friend bool operator==(const HotkeyAction&, const HotkeyAction&) = default;
};

// The window ids whose thumbnails Studio watches, in Studio's order.
struct ThumbnailSubscription {
  std::vector<capture::WindowId> windows;
  std::uint64_t generation = 0;
  bool include_hidden = false;
};

// Window fitting's stored state, in parts with their own locks.
struct SavedFrame {
  capture::WindowId window = 0;
  std::uint32_t source = 0;
  std::int32_t pid = 0;        // 0 when X could not tell
  capture::WindowFrame frame;  // before the first resize
  // The window's WM_CLASS class: X reuses window ids, so a restore checks that the id
  // still names the same application's window.
  std::optional<std::string> wm_class;
};
// What the program knows of one source's window size.
struct FitMemory {
  std::optional<std::uint64_t> user_sized_at;
  std::optional<std::pair<float, float>> fitted_size;  // width, height the program last left it at
  friend bool operator==(const FitMemory&, const FitMemory&) = default;
};
// One freeform cell as automatic fitting compares it.
struct SignatureCell {
  std::uint32_t source = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // normalised rectangle × 1000
  friend bool operator==(const SignatureCell&, const SignatureCell&) = default;
};
// Every input of the session's cells, in whole thousandths where they are normalised:
// what automatic fitting compares to tell that the layout changed.
struct LayoutSignature {
  std::vector<std::uint32_t> placements;  // source ids in placement order
  std::vector<SignatureCell> freeform;    // the session's freeform order
  std::optional<std::uint32_t> focus;
  std::optional<std::uint32_t> boost;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  core::LayoutKind layout = core::LayoutKind::AutoGrid;
  friend bool operator==(const LayoutSignature&, const LayoutSignature&) = default;
};
// Automatic fitting's bookkeeping.
struct AutoFitState {
  std::optional<LayoutSignature> layout;  // none while no session runs
  // What the last automatic run had to report: (source, outcome) sorted, no repeats.
  std::optional<std::vector<std::pair<std::uint32_t, std::uint8_t>>> last_outcome;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // the next automatic fit
  std::map<std::uint32_t, FitMemory> windows;                     // source id -> its window's size memory
  // A mark that a window was sized by the user holds for one value of this.
  std::uint64_t generation = 0;
  bool enabled = false;  // autoFitWindows at the last update
};
struct WindowSizeStore {
  Guarded<std::vector<SavedFrame>, std::mutex> saved_frames;
  Guarded<AutoFitState, std::mutex> auto_fit;
  std::mutex resize_lock;  // one resize at a time
  // Raised by every session teardown under resize_lock; a fit reads it when it begins and
  // resizes only while it is unchanged.
  std::atomic<std::uint64_t> window_size_epoch{0};
  std::atomic<bool> accessibility_requested{false};
};

// The members behind the runtime mutex.
struct Runtime {
  Runtime();
  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  std::unique_ptr<Canvas> canvas;                                         // at most one; none at start
  std::map<std::uint32_t, capture::StreamHandle> captures;               // source id -> its stream
  std::map<capture::WindowId, capture::WindowInfo> last_windows;         // the latest listing
  std::map<std::string, HotkeyAction> hotkeys;                           // registered shortcut -> action
  std::uint64_t generation = 0;                                          // raised by every teardown
  std::optional<PollWorker> poll_worker;                                 // while a session runs
  bool presenter_kept = false;                                           // the last teardown kept it open
};

using SettingsCell = Guarded<core::Settings, RankedSharedMutex<LockRank::settings>>;
using SessionCell = Guarded<core::Session, RankedMutex<LockRank::session>>;
using FramesMap = std::map<std::uint32_t, capture::SharedFrameSlot>;
using RelatedFramesMap = std::map<std::pair<std::uint32_t, capture::WindowId>, capture::SharedFrameSlot>;

struct AppState {
  AppState(capture::SharedBackend capture_backend, std::vector<capture::WindowInfo> test_pattern_windows,
           std::filesystem::path folder, std::shared_ptr<SettingsCell> settings_cell, core::Session session_value,
           std::chrono::steady_clock::time_point start,
           capture::SharedWindowServer window_server_value = nullptr);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // In declaration order, which is also the order they are released in.
  const capture::SharedBackend capture;
  // The other windows on the desktop, for the session's poll worker; never
  // null (a program without window capture sees no windows).
  const capture::SharedWindowServer window_server;
  const std::shared_ptr<const std::vector<capture::WindowInfo>> test_windows;
  Storage storage;
  const std::shared_ptr<SettingsCell> settings;
  const std::shared_ptr<SessionCell> session;
  const std::shared_ptr<Guarded<FramesMap>> frames;
  const std::shared_ptr<Guarded<std::chrono::steady_clock::time_point>> started_at;
  Guarded<Runtime, RankedMutex<LockRank::runtime>> runtime;
  const std::shared_ptr<Guarded<RelatedFramesMap>> related_frames;
  const std::shared_ptr<Guarded<ThumbnailSubscription>> thumbnail_subscription;
  // The thumbnails worker's wake-up, set once by the worker; subscribe_thumbnails unparks it.
  Guarded<std::shared_ptr<core::Parker>, std::mutex> thumbnail_worker_thread;
  // True while Studio is closed to the menu bar: no thumbnails are rendered then.
  std::atomic<bool> studio_hidden_in_menu_bar{false};
  // True while Studio's window is minimised: nobody sees its thumbnails then either.
  std::atomic<bool> studio_minimised{false};
  FifoSemaphore settings_save_lock;
  const std::shared_ptr<CanvasShared> canvas_shared;
  WindowSizeStore window_size;
  Guarded<std::optional<core::Sender<Wake>>> auto_fit_wake;
  const std::shared_ptr<Guarded<std::set<capture::WindowId>, RankedSharedMutex<LockRank::member>>> hidden_windows;
  std::atomic<bool> presenter_opening{false};
  // Set while a session start or a Presenter attach runs.
  std::atomic<bool> session_starting{false};
};

// Canvas size of the output-resolution index: 1280 + 640 i by 720 + 360 i.
std::pair<std::uint32_t, std::uint32_t> canvas_size_for_resolution(std::uint32_t index);

}  // namespace brelvano::app
