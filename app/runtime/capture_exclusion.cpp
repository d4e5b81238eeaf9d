/*
 * Decides whether the program's own windows may show up in captures and carries that decision to
 * the windows, the event hub and the tray menu. The inputs live in one record under one lock, and
 * a pure function turns them and an instant into a state. Writers compare the state before and
 * after their change and hand a difference to the apply step once the lock is released. A timer
 * thread sleeps on the same lock until the screenshot allowance runs out, and relies on the apply
 * step to wake it when a deadline is set or changed.
 */
#include "runtime/capture_exclusion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "brelvano/app/logging.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "runtime/canvas/presenter_opening.hpp"

namespace brelvano::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Tells why windows would be hidden, leaving the allowance out of account. A call wins over
// presenting when both hold, and a platform that cannot exclude windows gives no reason even in
// Always mode.
std::optional<CaptureReason> hiding_reason(const CaptureExclusionFields& fields, bool can_exclude) {
  if (!can_exclude) return std::nullopt;
  switch (fields.mode) {
    case core::CaptureMode::Never:
      return std::nullopt;
    case core::CaptureMode::Always:
      return CaptureReason::Always;
    case core::CaptureMode::Automatic:
      if (fields.in_call) return CaptureReason::Call;
      if (fields.presenting) return CaptureReason::Presenter;
      return std::nullopt;
  }
  return std::nullopt;
}

// Whole seconds, rounded up, at most 4294967295.
std::uint32_t seconds_rounded_up(nanoseconds left) {
  const auto ns = left.count();
  // One nanosecond left gives 1 and 299.2 s gives 300, so an allowance that is still running never
  // reads as 0.
  const auto seconds = ns / 1'000'000'000 + (ns % 1'000'000'000 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<long long>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string_view capture_mode_debug_name(core::CaptureMode mode) {
  switch (mode) {
    case core::CaptureMode::Automatic:
      return "Automatic";
    case core::CaptureMode::Always:
      return "Always";
    case core::CaptureMode::Never:
      return "Never";
  }
  return "Automatic";
}

std::string_view capture_reason_name(CaptureReason reason) {
  switch (reason) {
    case CaptureReason::Always:
      return "always";
    case CaptureReason::Call:
      return "call";
    case CaptureReason::Presenter:
      return "presenter";
  }
  return "always";
}

std::string capture_state_json(const CaptureState& state) {
  core::JsonWriter w;
  w.begin_object();
  w.key("captureMode");
  w.value_string(core::enum_name(state.capture_mode));
  w.key("capturable");
  w.value_bool(state.capturable);
  w.key("reason");
  // Absent values are written as null, so all four keys are present in each object.
  if (state.reason) {
    w.value_string(capture_reason_name(*state.reason));
  } else {
    w.value_null();
  }
  w.key("allowanceSecsLeft");
  if (state.allowance_secs_left) {
    w.value_u32(*state.allowance_secs_left);
  } else {
    w.value_null();
  }
  w.end_object();
  return w.take();
}

// An allowance makes the windows capturable but leaves the reason in place. In Always mode with a
// deadline at 300 s, an instant of 299.5 s gives capturable with 1 s left, and 300 s gives hidden
// with no allowance.
CaptureState compute_capture_state(const CaptureExclusionFields& fields, nanoseconds now, bool can_exclude) {
  CaptureState state;
  state.capture_mode = fields.mode;
  state.reason = hiding_reason(fields, can_exclude);
  // A deadline reached exactly has ended.
  if (can_exclude && fields.allowance_deadline && *fields.allowance_deadline > now) {
    state.allowance_secs_left = seconds_rounded_up(*fields.allowance_deadline - now);
  }
  state.capturable = !state.reason || state.allowance_secs_left.has_value();
  return state;
}

platform::Result<> X11WindowCaptureExclusion::set_studio_capturable(bool /*capturable*/) {
  return std::unexpected(platform::PlatformError::unsupported("capture exclusion"));
}

void X11WindowCaptureExclusion::set_panels_capturable(bool capturable) {
  platform::set_window_panels_capturable(capturable);
  platform::set_remote_capturable(capturable);
}

// The base instant comes from the stored clock, so `clock_` has to stay declared before `base_` in
// the class.
CaptureExclusion::CaptureExclusion(bool can_exclude, Clock clock)
    : can_exclude_(can_exclude),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      base_(clock_()) {}

void CaptureExclusion::set_apply(Apply apply) {
  const std::scoped_lock lock(lock_);
  apply_ = std::move(apply);
}

// Starts from fresh fields, which also drops a call, presenting or allowance noted earlier. The
// apply step and the stop flag are kept.
void CaptureExclusion::init(core::CaptureMode mode) {
  const std::scoped_lock lock(lock_);
  fields_ = CaptureExclusionFields{};
  fields_.mode = mode;
}

// Takes no lock, so it can be called with the record's lock held, as the writers and the timer do.
nanoseconds CaptureExclusion::now() const {
  const auto now = clock_();
  return now > base_ ? std::chrono::duration_cast<nanoseconds>(now - base_) : nanoseconds::zero();
}

CaptureState CaptureExclusion::read() const {
  const std::scoped_lock lock(lock_);
  // A deadline that has passed counts as none here, even if the timer has not cleared it yet.
  return compute_capture_state(fields_, now(), can_exclude_);
}

CaptureExclusionFields CaptureExclusion::fields() const {
  const std::scoped_lock lock(lock_);
  return fields_;
}

// The caller holds the lock. This looks at the mode and the two flags only, not at whether the
// platform can exclude windows.
bool CaptureExclusion::nothing_hidden_locked() const {
  return fields_.mode == core::CaptureMode::Never ||
         (fields_.mode == core::CaptureMode::Automatic && !fields_.in_call && !fields_.presenting);
}

// Common path of the writers. The passed callable runs under the lock, which is not recursive, so
// it may touch `fields_` but must not call `read()`, `fields()` or another writer.
template <typename Change>
CaptureState CaptureExclusion::change(Change&& change) {
  CaptureState before;
  CaptureState after;
  Apply apply;
  {
    const std::scoped_lock lock(lock_);
    // One instant serves both computations; otherwise the seconds ticking down could pass for a
    // change.
    const auto at = now();
    before = compute_capture_state(fields_, at, can_exclude_);
    change(at);
    after = compute_capture_state(fields_, at, can_exclude_);
    apply = apply_;
  }
  // The apply may wait for the main thread: never under the lock.
  if (after != before && apply) apply(after);
  // This is the state right after this change; another writer may have altered the record while
  // the apply step ran.
  return after;
}

CaptureState CaptureExclusion::set_mode(core::CaptureMode mode) {
  return change([&](nanoseconds) {
    // Setting the mode it already has leaves a running allowance alone.
    if (fields_.mode != mode) {
      fields_.mode = mode;
      fields_.allowance_deadline.reset();
    }
  });
}

CaptureState CaptureExclusion::set_in_call(bool in_call) {
  return change([&](nanoseconds) {
    fields_.in_call = in_call;
    // If a call ends in Automatic mode while presenting goes on, windows are still hidden and the
    // allowance survives.
    if (nothing_hidden_locked()) fields_.allowance_deadline.reset();
  });
}

CaptureState CaptureExclusion::set_presenting(bool presenting) {
  return change([&](nanoseconds) {
    // Has to come before the assignment below, because the old flag is what shows that presenting
    // is just starting.
    if (presenting && !fields_.presenting) fields_.allowance_deadline.reset();
    fields_.presenting = presenting;
    if (nothing_hidden_locked()) fields_.allowance_deadline.reset();
  });
}

CaptureState CaptureExclusion::grant_allowance() {
  return change([&](nanoseconds at) {
    // A grant at 100 s sets the deadline to 400 s, and another at 250 s moves it to 550 s. With
    // nothing to hide, the grant has no effect.
    if (hiding_reason(fields_, can_exclude_)) fields_.allowance_deadline = at + kScreenshotAllowance;
  });
}

CaptureState CaptureExclusion::end_allowance() {
  return change([&](nanoseconds) { fields_.allowance_deadline.reset(); });
}

void CaptureExclusion::wake_timer() {
  // Passing through the lock means a timer that was between reading the clock
  // and waiting is waiting now, so this wake cannot be missed.
  { const std::scoped_lock lock(lock_); }
  wake_.notify_all();
}

void CaptureExclusion::stop_timer() {
  {
    const std::scoped_lock lock(lock_);
    // Set under the lock, so the timer cannot check the flag, miss the change and then sleep
    // through the notification.
    stop_ = true;
  }
  wake_.notify_all();
}

// Holds the lock except while waiting and while calling out. Each turn of the loop looks at the
// record afresh, so spurious wakes and changed deadlines need no special handling.
void CaptureExclusion::run_timer(const std::function<void()>& refresh_tray_menu) {
  std::unique_lock lock(lock_);
  while (!stop_) {
    const auto at = now();
    if (!fields_.allowance_deadline) {
      wake_.wait(lock);
      continue;
    }
    if (at >= *fields_.allowance_deadline) {
      // Cleared here rather than through `change()`: an expired deadline already counts as none,
      // so before and after would compare equal and the end of the allowance would never be
      // applied.
      fields_.allowance_deadline.reset();
      const auto state = compute_capture_state(fields_, at, can_exclude_);
      const auto apply = apply_;
      // The apply step calls `wake_timer()`, which takes this same lock and would deadlock if it
      // were still held.
      lock.unlock();
      if (apply) apply(state);
      lock.lock();
      continue;
    }
    // Wake 5 ms after the whole minutes left change, or at the deadline.
    const auto remaining = std::chrono::duration_cast<milliseconds>(*fields_.allowance_deadline - at);
    // With 150,000 ms left this gives 30,000, so the thread wakes after 30.005 s with 119,995 ms
    // left, just below two minutes.
    auto to_minute = milliseconds(remaining.count() % 60000);
    // On an exact minute, such as 300,000 ms, the remainder is 0 and the wait would shrink to 5
    // ms; a full minute is used instead.
    if (to_minute.count() == 0) to_minute = milliseconds(60000);
    const auto wait = std::min<nanoseconds>(*fields_.allowance_deadline - at, to_minute) + milliseconds(5);
    // Only a timeout refreshes the menu here. A notified wake just recomputes the wait, as the
    // apply step refreshes the menu itself.
    if (wake_.wait_for(lock, wait) == std::cv_status::timeout && !stop_) {
      lock.unlock();
      if (refresh_tray_menu) refresh_tray_menu();
      lock.lock();
    }
  }
}

// Left undestroyed so that a timer thread still waiting at process exit does not lose its mutex
// and condition variable.
CaptureExclusion& capture_exclusion() {
  static auto* record = new CaptureExclusion(X11WindowCaptureExclusion().can_exclude_windows());
  return *record;
}

namespace {
std::atomic<bool> g_apply_failure_logged{false};
}  // namespace

void reset_capture_exclusion_log_for_testing() { g_apply_failure_logged = false; }

void apply_sharing_type_on_main(const CaptureExclusion& exclusion, WindowCaptureExclusion& windows) {
  // Read anew on the main thread instead of passed in, so when several changes queue up, the last
  // one to run sets the current decision.
  const bool capturable = exclusion.read().capturable;
  const auto set = windows.set_studio_capturable(capturable);
  // The panels follow whether or not Studio's own window could be set (on X11 it never can).
  windows.set_panels_capturable(capturable);
  if (!set) {
    // The same platform refusal every time: once is enough for the log.
    if (!g_apply_failure_logged.exchange(true)) kCaptureRuntimeLog.warn("capture exclusion failed: {}", set.error().message());
    return;
  }
  kCaptureRuntimeLog.info("control panel {} capture", capturable ? "visible to" : "excluded from");
}

void apply_capture_exclusion(CaptureExclusion& exclusion, const CaptureExclusionEffects& effects,
                             const CaptureState& state) {
  // Comes first because the main-thread step below can wait, and the timer should learn of a new
  // deadline without that delay.
  exclusion.wake_timer();
  if (effects.windows != nullptr && effects.run_on_main) {
    // The job gets its own copy of the pointer and does not refer to `effects`, so only the record
    // and the windows object must outlive it.
    auto* windows = effects.windows;
    const bool applied = effects.run_on_main([&exclusion, windows] { apply_sharing_type_on_main(exclusion, *windows); });
    if (!applied) kCaptureRuntimeLog.warn("capture exclusion: the main thread did not apply it in time");
  }
  // The event, the menu and the log line follow even when the windows could not be set in time.
  if (effects.emit) {
    if (auto sent = effects.emit(state); !sent) kCaptureRuntimeLog.warn("emit capture_state_changed: {}", sent.error());
  }
  if (effects.refresh_tray_menu) effects.refresh_tray_menu();
  kCaptureRuntimeLog.info("Brelvano's windows are {} (mode {}, reason {}, allowance {} s left)",
                          state.capturable ? "capturable" : "excluded from capture",
                          capture_mode_debug_name(state.capture_mode),
                          state.reason ? capture_reason_name(*state.reason) : std::string_view("none"),
                          state.allowance_secs_left ? fmt::to_string(*state.allowance_secs_left) : std::string("none"));
}

void refresh_capture_exclusion(CaptureExclusion& exclusion, std::optional<bool> session_presenting) {
  // A Presenter still opening counts as presenting: its guard raised the count and asked
  // for this refresh.
  const bool presenting = session_presenting.value_or(false) || presenter_opening_count() != 0;
  // Repeating the current value changes nothing, so refreshing during a presentation neither
  // cancels an allowance nor triggers the apply step.
  exclusion.set_presenting(presenting);
}

}  // namespace brelvano::app
