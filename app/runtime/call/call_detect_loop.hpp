#pragma once

// The "call-detect" thread's loop: polls the probes (every 2 s, every 0.5 s
// while a call start is being confirmed), smooths detections into the tracked
// call, keeps the capture exclusion's in-call flag, steps the standby machine
// and carries out its action, publishes the call state, then waits on the wake
// channel. Everything it reaches is handed in, so that a test runs the whole
// timeline on a clock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "brelvano/core/channel.hpp"
#include "brelvano/platform/call_probes.hpp"
#include "runtime/call/call_detection.hpp"
#include "runtime/call/call_publish.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/call/standby_machine.hpp"
#include "runtime/call/standby_presenter.hpp"

namespace brelvano::app {

inline constexpr double kCallPollSecs = 2.0;
inline constexpr double kCallPendingPollSecs = 0.5;
inline constexpr double kCallPollSlackSecs = 0.1;
inline constexpr double kGraceWaitSlackSecs = 0.02;

// What the machine opens, closes and reads of the Presenter.
class StandbyDriver {
 public:
  virtual ~StandbyDriver() = default;
  virtual PresenterFlags flags() = 0;
  virtual bool open() = 0;
  virtual void close() = 0;
};

// The program's: open_standby, close_standby and read_presenter_flags over `env`.
std::shared_ptr<StandbyDriver> program_standby_driver(StandbyEnv env);

struct CallLoopSettings {
  bool open_presenter_on_call = false;
  bool open_presenter_at_launch = false;
};

struct CallLoopEnv {
  std::shared_ptr<CallRuntime> runtime;
  std::unique_ptr<platform::CallProbes> probes;
  std::shared_ptr<StandbyDriver> standby;
  std::function<CallLoopSettings()> read_settings;
  std::function<bool()> onboarding_marker_exists;
  std::function<void(bool in_call)> update_capture_exclusion;
  CallPublishSinks sinks;
  // Seconds on a monotonic clock that stops while the machine sleeps.
  std::function<double()> now;
  std::uint32_t own_pid = 0;
  std::span<const core::CallAppEntry> table = core::call_app_table();
};

// Seconds since the first call, from steady_clock.
std::function<double()> steady_call_clock();

class CallDetectLoop {
 public:
  explicit CallDetectLoop(CallLoopEnv env);

  // One iteration before the wait; returns the wait, in seconds.
  double iterate();

  [[nodiscard]] const TrackedCall& tracked() const { return tracked_; }
  [[nodiscard]] const StandbyState& standby() const { return standby_; }
  [[nodiscard]] std::uint64_t polls() const { return polls_; }

 private:
  void poll(double now);

  CallLoopEnv env_;
  TrackedCall tracked_;
  StandbyState standby_;
  platform::BundleIdCache cache_;
  std::optional<double> last_poll_;
  std::uint64_t polls_ = 0;
  double poll_secs_ = 0.0;
  bool onboarding_latch_ = false;
};

// Waits on the wake channel for at most `seconds`, then takes whatever else is queued, so
// that a burst costs one iteration. False once every sender is gone.
bool wait_for_wake(core::Receiver<Wake>& wake, double seconds);

// The thread's body: iterations until the wake channel is disconnected.
void run_call_detection(CallDetectLoop& loop, core::Receiver<Wake>& wake);

}  // namespace brelvano::app
