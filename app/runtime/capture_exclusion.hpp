#pragma once

// Whether the program's own windows (Studio and its panels, never the
// Presenter) stay out of other programs' screenshots and screen sharing: the
// process-wide record behind that decision, the rule that turns it into a
// `CaptureState`, the screenshot allowance and the "capture-timer" that ends
// it. The effect on the windows is a platform's matter: where the platform
// cannot keep a window out of a capture (X11, where any client may read any
// window), hiding never applies and every state says the windows are
// capturable, so that nothing ever claims a hiding that does not happen.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelvano/app/event_hub.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/platform/error.hpp"

namespace brelvano::app {

enum class CaptureReason : std::uint8_t { Always, Call, Presenter };

struct CaptureState {
  core::CaptureMode capture_mode = core::CaptureMode::Automatic;
  bool capturable = true;
  std::optional<CaptureReason> reason;
  std::optional<std::uint32_t> allowance_secs_left;
  friend bool operator==(const CaptureState&, const CaptureState&) = default;
};

// {"captureMode":…,"capturable":…,"reason":…,"allowanceSecsLeft":…}, compact, in this order.
std::string capture_state_json(const CaptureState& state);
// "Automatic", "Always", "Never" and "always", "call", "presenter", as the log lines write them.
std::string_view capture_mode_debug_name(core::CaptureMode mode);
std::string_view capture_reason_name(CaptureReason reason);

inline constexpr std::chrono::seconds kScreenshotAllowance{300};

// What the decision is made of. Instants are durations since the record's base instant.
struct CaptureExclusionFields {
  core::CaptureMode mode = core::CaptureMode::Automatic;
  bool in_call = false;
  bool presenting = false;
  std::optional<std::chrono::nanoseconds> allowance_deadline;
};

// The decision rule at `now`. With `can_exclude` off nothing is ever hidden:
// {mode, capturable, no reason, no allowance}.
CaptureState compute_capture_state(const CaptureExclusionFields& fields, std::chrono::nanoseconds now,
                                   bool can_exclude);

// The platform's part: whether it can keep windows out of captures at all, and
// the step that sets Studio's window (main thread only).
class WindowCaptureExclusion {
 public:
  virtual ~WindowCaptureExclusion() = default;
  [[nodiscard]] virtual bool can_exclude_windows() const = 0;
  // The platform's refusal ("unsupported on this platform: capture exclusion").
  virtual platform::Result<> set_studio_capturable(bool capturable) = 0;
  // The program's own panels (overlays, tools, remote) follow the same decision.
  virtual void set_panels_capturable(bool capturable) = 0;
};

// X11: no client can be kept out of another client's capture.
class X11WindowCaptureExclusion final : public WindowCaptureExclusion {
 public:
  [[nodiscard]] bool can_exclude_windows() const override { return false; }
  platform::Result<> set_studio_capturable(bool capturable) override;
  void set_panels_capturable(bool capturable) override;
};

// The process-wide record: one lock, with the capture-timer's condition
// variable on it. Every writer takes the lock, computes the state before,
// changes the members, computes the state after with the same instant,
// releases the lock, and hands a changed state to the apply step.
class CaptureExclusion {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Apply = std::function<void(const CaptureState&)>;

  explicit CaptureExclusion(bool can_exclude, Clock clock = {});
  CaptureExclusion(const CaptureExclusion&) = delete;
  CaptureExclusion& operator=(const CaptureExclusion&) = delete;

  [[nodiscard]] bool can_exclude() const { return can_exclude_; }
  // Set once at set-up, before any writer runs.
  void set_apply(Apply apply);
  // The set-up step's start value; nothing is applied.
  void init(core::CaptureMode mode);

  // `read_capture_state`: computed now under the lock, no side effects.
  [[nodiscard]] CaptureState read() const;
  [[nodiscard]] CaptureExclusionFields fields() const;

  // The writers. Each returns the state after its change and applies it when it differs.
  // A changed mode cancels the allowance.
  CaptureState set_mode(core::CaptureMode mode);
  // A call that ends while nothing else hides cancels the allowance.
  CaptureState set_in_call(bool in_call);
  // Presenting that starts cancels the allowance, as does ending while nothing else hides.
  CaptureState set_presenting(bool presenting);
  // The five minutes, started (or restarted) only while something is hidden.
  CaptureState grant_allowance();
  CaptureState end_allowance();

  // The capture-timer's body: returns only after `stop_timer`.
  void run_timer(const std::function<void()>& refresh_tray_menu);
  void wake_timer();
  void stop_timer();

  // Time since the base instant (zero when the base lies ahead).
  [[nodiscard]] std::chrono::nanoseconds now() const;

 private:
  template <typename Change>
  CaptureState change(Change&& change);
  [[nodiscard]] bool nothing_hidden_locked() const;

  const bool can_exclude_;
  Clock clock_;
  std::chrono::steady_clock::time_point base_;
  Apply apply_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  CaptureExclusionFields fields_;
  bool stop_ = false;
};

// The process's record (X11 rules: never excluding), created on first use, never destroyed.
CaptureExclusion& capture_exclusion();

// What `apply_capture_exclusion` reaches beyond the record.
struct CaptureExclusionEffects {
  WindowCaptureExclusion* windows = nullptr;  // none: no Studio window to set
  // Runs the main-thread step: inline on the main thread, else posted and awaited
  // at most 2 s; false when it did not run in time.
  std::function<bool(std::function<void()>)> run_on_main;
  std::function<std::expected<void, EventError>(const CaptureState&)> emit;  // capture_state_changed
  std::function<void()> refresh_tray_menu;
};

// Wakes the timer, sets the windows on the main thread, sends capture_state_changed,
// refreshes the menu-bar menu and logs the outcome.
void apply_capture_exclusion(CaptureExclusion& exclusion, const CaptureExclusionEffects& effects,
                             const CaptureState& state);

// The main-thread step: Studio's window follows the fresh state. A failure is
// logged as a warning once per run (on X11 it always fails the same way).
void apply_sharing_type_on_main(const CaptureExclusion& exclusion, WindowCaptureExclusion& windows);
void reset_capture_exclusion_log_for_testing();

// Every session publish starts here: presenting is a Live or Paused session, or
// a Presenter being opened.
void refresh_capture_exclusion(CaptureExclusion& exclusion, std::optional<bool> session_presenting);

}  // namespace brelvano::app
