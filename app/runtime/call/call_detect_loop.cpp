/*
 * Runs call detection one iteration at a time. A due poll turns probe facts into a detection and
 * folds it into the tracked call; the standby machine is then stepped with that call, its action
 * carried out, the state published and a wait returned. The thread body alternates iterations with
 * waits on the wake channel. The loop object keeps its state between iterations without a lock, so
 * one thread has to own it.
 */
#include "runtime/call/call_detect_loop.hpp"

#include <algorithm>
#include <chrono>

namespace brelvano::app {
namespace {

class ProgramStandbyDriver final : public StandbyDriver {
 public:
  explicit ProgramStandbyDriver(StandbyEnv env) : env_(std::move(env)) {}
  PresenterFlags flags() override { return read_presenter_flags(*env_.state); }
  bool open() override { return open_standby(env_); }
  void close() override { close_standby(env_); }

 private:
  StandbyEnv env_;
};

}  // namespace

std::shared_ptr<StandbyDriver> program_standby_driver(StandbyEnv env) {
  return std::make_shared<ProgramStandbyDriver>(std::move(env));
}

// The start time is copied into the closure, so each clock has its own zero and readings from two
// of them can't be compared.
std::function<double()> steady_call_clock() {
  const auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
}

CallDetectLoop::CallDetectLoop(CallLoopEnv env) : env_(std::move(env)) {}

// The detection is dated `started`, but the next interval counts from the end of the poll, so slow
// probes don't shorten the pause after them.
void CallDetectLoop::poll(double started) {
  PollFacts facts;
  facts.microphone = env_.probes->probe_microphone();
  facts.camera = env_.probes->probe_camera();
  facts.windows = env_.probes->probe_windows(cache_);
  apply_detection(tracked_, build_detection(facts, env_.own_pid, tracked_, env_.table), started);
  const double ended = env_.now();
  last_poll_ = ended;
  ++polls_;
  poll_secs_ += std::max(0.0, ended - started);
  if (polls_ % 300 == 0 && kCallLog.enabled(spdlog::level::debug)) {
    kCallLog.debug("call detection: {} polls, {:.2f} ms each (wall)", polls_,
                   poll_secs_ * 1000.0 / static_cast<double>(polls_));
  }
}

double CallDetectLoop::iterate() {
  // 1-3.
  const double now = env_.now();
  const bool confirming = tracked_.pending_start.has_value() && !tracked_.inCall;
  const double interval = confirming ? kCallPendingPollSecs : kCallPollSecs;
  // The first iteration has no last poll and polls at once. The slack lets a wait that ends a
  // little early still poll: 1.9 s is enough for the 2 s interval.
  if (!last_poll_ || now - *last_poll_ + kCallPollSlackSecs >= interval) poll(now);

  // 4.
  if (env_.update_capture_exclusion) env_.update_capture_exclusion(tracked_.inCall);

  // 5-6. The marker is looked for only while the setting asks, and never again once found.
  const CallLoopSettings settings = env_.read_settings ? env_.read_settings() : CallLoopSettings{};
  bool at_launch = false;
  if (settings.open_presenter_at_launch) {
    if (!onboarding_latch_ && env_.onboarding_marker_exists && env_.onboarding_marker_exists()) {
      onboarding_latch_ = true;
    }
    at_launch = onboarding_latch_;
  }

  // 7-8.
  const PresenterFlags flags = env_.standby->flags();
  double grace = kStandbyGracePeriodSecs;
  {
    // Copied in a scope of its own, so the lock is free again before the Presenter is opened or
    // closed.
    const std::scoped_lock lock(env_.runtime->grace_period.lock);
    grace = env_.runtime->grace_period.value;
  }
  StandbyInput input;
  input.call_id = tracked_.call_id;
  input.now = now;
  input.grace = grace;
  input.in_call = tracked_.inCall;
  input.open_on_call = settings.open_presenter_on_call;
  input.at_launch = at_launch;
  input.busy = flags.busy;
  input.presenter_open = flags.presenter_open;
  switch (standby_step(standby_, input)) {
    case StandbyAction::Open:
      if (!env_.standby->open()) {
        // Nothing opened: the machine sees no Presenter at once (a failed at-launch open
        // disarms), and that step's own action is not carried out.
        input.presenter_open = false;
        (void)standby_step(standby_, input);
      }
      break;
    case StandbyAction::Close:
      env_.standby->close();
      break;
    case StandbyAction::None:
      break;
  }

  // 9.
  publish_call_state(*env_.runtime, tracked_, standby_.state, flags.busy, env_.sinks);

  // 10. The wait.
  double wait = tracked_.pending_start.has_value() && !tracked_.inCall ? kCallPendingPollSecs : kCallPollSecs;
  if (standby_.state == StandbyStateKind::Grace) {
    // Uses a fresh clock reading, as the steps above took time. With 0.7 s left the wait is 0.72 s
    // instead of 2 s, which lands just past the deadline.
    const double left = std::max(0.0, standby_.grace_deadline - env_.now()) + kGraceWaitSlackSecs;
    wait = std::min(wait, left);
  }
  return wait;
}

bool wait_for_wake(core::Receiver<Wake>& wake, double seconds) {
  core::RecvStatus status = core::RecvStatus::timeout;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, seconds)));
  (void)wake.recv_until(deadline, &status);
  // A timeout and a received wake both go on to the next iteration; only disconnection ends the
  // loop.
  if (status == core::RecvStatus::disconnected) return false;
  while (wake.try_recv()) {
  }
  return true;
}

// The channel is looked at after an iteration, so at least one runs even if every sender is
// already gone.
void run_call_detection(CallDetectLoop& loop, core::Receiver<Wake>& wake) {
  for (;;) {
    const double wait = loop.iterate();
    if (!wait_for_wake(wake, wait)) return;
  }
}

}  // namespace brelvano::app
