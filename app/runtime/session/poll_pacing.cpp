#include "runtime/session/poll_pacing.hpp"

#include <algorithm>

namespace brelvano::app {

void run_poll_loop(const PollPacing& pacing, std::uint64_t& ticks, const std::function<void()>& tick) {
  while (!pacing.stop_requested()) {
    const auto started = pacing.now();
    tick();
    ++ticks;
    const auto took = pacing.now() - started;
    // A clock that went backwards measures nothing: the tick counts as 0.
    const auto elapsed = std::max(took, std::chrono::steady_clock::duration::zero());
    if (elapsed <= kPollPeriod && !pacing.stop_requested()) {
      pacing.park(std::chrono::duration_cast<std::chrono::nanoseconds>(kPollPeriod - elapsed));
    }
  }
}

}  // namespace brelvano::app
